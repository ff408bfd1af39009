// The group and phone-command routes of the client-API face: the group list, moving phones to a
// group, deleting groups, changing a failed phone and resetting its change mark, and the reboot,
// reset and new-phone commands (answered with success for every phone named).
#include <algorithm>

#include "api_util.h"
#include "sim/app_face.h"

namespace sim {

void AppFace::SetGroups(std::vector<AppGroup> groups) {
  std::lock_guard<std::mutex> lock(mutex_);
  groups_ = std::move(groups);
}

std::vector<AppGroup> AppFace::Groups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return groups_;
}

// The outcome is read when FinishChanges runs, so it can still be set after a change was asked
// for.
void AppFace::SetChangeOutcome(AppChangeOutcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  changeOutcome_ = outcome;
}

// GCC 12 sees a possible overlap in the std::string assignment below that cannot happen (a
// known false positive of its -Wrestrict in inlined string code).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
void AppFace::FinishChanges() {
  // Ends each change begun by the change route below: the flag goes from 1 back to 0 and the
  // result becomes "1" for failed or "0" otherwise. Phones with no change under way keep their
  // last result.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& p : phones_) {
    if (p.replaceFlag == 0) continue;
    p.replaceFlag = 0;
    p.replaceResult = changeOutcome_ == AppChangeOutcome::kFailed ? "1" : "0";
  }
}
#pragma GCC diagnostic pop

// Returns false when the path is not one of these, and AppFace::Serve goes on. No lock is taken up
// front because Groups() takes mutex_ itself; each branch that touches the state directly locks on
// its own.
bool AppFace::ServeGroups(const httplib::Request& req, httplib::Response& res) {
  auto send = [&](const std::string& body) { res.set_content(body, "application/json"); };
  Json::Value body;
  // The parse result is not needed: branches that use the body test its shape before reading
  // members.
  api::ParseJson(req.body, body);
  if (req.path == "/api/app/group/list") {
    Json::Value data(Json::arrayValue);
    for (const auto& g : Groups()) {
      Json::Value v(Json::objectValue);
      v["id"] = Json::Int64(g.id);
      v["groupName"] = g.groupName;
      data.append(v);
    }
    send(api::Envelope(200, "", data));
    return true;
  }
  if (req.path == "/api/app/group/move/instance") {
    if (!body.isObject() || !body["id"].isIntegral() || !body["deviceIds"].isArray() || body["deviceIds"].empty()) {
      send(api::Envelope(500, "参数错误"));
      return true;
    }
    const int64_t to = body["id"].asInt64();
    std::lock_guard<std::mutex> lock(mutex_);
    // 0 is the value for no group, so it is accepted without a lookup and takes the phones out of
    // their group.
    if (to != 0 && std::none_of(groups_.begin(), groups_.end(), [to](const AppGroup& g) { return g.id == to; })) {
      send(api::Envelope(500, "分组不存在"));
      return true;
    }
    // Ids that match no phone or are not integers are passed over, and the reply is still a
    // success.
    for (const auto& id : body["deviceIds"])
      for (auto& p : phones_)
        if (id.isIntegral() && p.id == id.asInt64()) p.groupId = to;
    send(api::Envelope(200, ""));
    return true;
  }
  if (req.path == "/api/app/group/delete") {
    if (!body.isObject() || !body["ids"].isArray()) {
      send(api::Envelope(500, "参数错误"));
      return true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A group the account does not have (any more) is refused, and then none is deleted.
    for (const auto& id : body["ids"]) {
      if (!id.isIntegral()) continue;
      const int64_t named = id.asInt64();
      if (std::none_of(groups_.begin(), groups_.end(), [named](const AppGroup& g) { return g.id == named; })) {
        send(api::Envelope(500, "分组不存在"));
        return true;
      }
    }
    // Runs only after the loop above has found every integer id. An id listed twice does no harm,
    // as the second round finds nothing left to remove.
    for (const auto& id : body["ids"]) {
      if (!id.isIntegral()) continue;
      const int64_t gone = id.asInt64();
      groups_.erase(std::remove_if(groups_.begin(), groups_.end(), [gone](const AppGroup& g) { return g.id == gone; }),
                    groups_.end());
      // Phones of a deleted group fall back to no group, so none keeps an id that is gone.
      for (auto& p : phones_)
        if (p.groupId == gone) p.groupId = 0;
    }
    send(api::Envelope(200, ""));
    return true;
  }
  const std::string changePrefix = "/api/app/instance/change/";
  if (req.path.rfind(changePrefix, 0) == 0) {
    // The rest of the path is compared as text, so "7" finds phone 7 while "07" or "x" finds none
    // and needs no number parsing.
    const std::string idText = req.path.substr(changePrefix.size());
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& p : phones_) {
      if (std::to_string(p.id) != idText) continue;
      // The phone stops counting as oversold and is marked as changing. The mark stays until
      // FinishChanges or the reset route clears it, and the old result is dropped so it cannot be
      // taken for the new one.
      p.overSoldDevice = false;
      p.replaceFlag = 1;
      p.replaceResult.clear();
      send(api::Envelope(200, ""));
      return true;
    }
    send(api::Envelope(500, "云手机不存在"));
    return true;
  }
  if (req.path == "/api/app/instance/reset/replaceFlag") {
    // A missing parameter becomes empty text, which equals no phone's id and so ends in the
    // refusal below.
    const std::string idText = req.has_param("userInstanceId") ? req.get_param_value("userInstanceId") : "";
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& p : phones_) {
      if (std::to_string(p.id) != idText) continue;
      p.replaceFlag = 0;
      p.replaceResult.clear();
      send(api::Envelope(200, ""));
      return true;
    }
    send(api::Envelope(500, "云手机不存在"));
    return true;
  }
  if (req.path == "/api/app/command/reboot" || req.path == "/api/app/command/reset" ||
      req.path == "/api/app/command/newPad") {
    // No phone is looked up or altered: the codes are echoed back as they came. A body without the
    // array gives an empty list, still with code 200.
    Json::Value data(Json::arrayValue);
    if (body.isObject() && body["instanceCodes"].isArray()) {
      for (const auto& code : body["instanceCodes"]) {
        Json::Value v(Json::objectValue);
        v["instanceCode"] = code.asString();
        v["success"] = true;
        data.append(v);
      }
    }
    send(api::Envelope(200, "", data));
    return true;
  }
  return false;
}

}  // namespace sim
