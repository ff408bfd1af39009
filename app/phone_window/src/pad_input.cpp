/*
 * Takes the user's input on one phone window and passes it to the step recorder and, while this
 * phone is the sync master, to the other phones. Keys, texts, clipboard and shakes are also sent
 * to the window's own session here; touches are not. Mirrored touches and keys go out at once or,
 * with a sync delay set, collect in a batch that each follower replays after its own random wait.
 * The helpers in pad_input do the arithmetic for shares, delays and timing, and the adapter
 * converts calls for the fleet library.
 */
#include "phone_window/pad_input.h"

#include <fleet_control/fleet_control.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <random>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/data_manager.h"
#include "phone_window/pad_control.h"

namespace pad_input {

std::string clipboard_slice(const std::vector<std::string>& lines, int perShare, size_t k) {
  const size_t n = static_cast<size_t>(std::max(perShare, 1));
  // Tested before the multiplication, so k * n stays within the number of lines and cannot
  // overflow.
  if (k > lines.size() / n) return std::string();
  const size_t first = k * n;
  if (first >= lines.size()) return std::string();
  std::string out;
  for (size_t i = first; i < lines.size() && i < first + n; ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

// One counter runs through padCodeList for both groups, so shares follow the list's order. For A,
// B, C with targets A and C and fleet phone B, the shares are 0, 2 and 1. A code in neither group
// uses up no share.
FleetShares fleet_shares(const std::vector<std::string>& padCodeList, const std::vector<std::string>& targetCodes,
                         const std::vector<std::string>& fleetKeys, const std::string& ownCode) {
  FleetShares out;
  const std::unordered_set<std::string> targets(targetCodes.begin(), targetCodes.end());
  const std::unordered_set<std::string> fleet(fleetKeys.begin(), fleetKeys.end());
  size_t k = 0;
  bool ownCounted = false;
  for (const std::string& code : padCodeList) {
    // Targets are tested first, so a phone that is in both groups gets its text once, as a target.
    if (targets.count(code)) {
      ownCounted |= code == ownCode;
      out.targets.emplace_back(code, k++);
    } else if (fleet.count(code)) {
      out.fleet.emplace_back(code, k++);
    }
  }
  // The own phone that the walk gave no share (its code is not in the list) takes the next one.
  if (!ownCounted) {
    out.ownExtra = true;
    out.ownShare = k;
  }
  return out;
}

// One point gives a flat list such as [0, 1, x, y, plainX, plainY, pressure]; several points put
// an array in each of the last five places. The arrays must hold at least one point, since index 0
// is read even for a count of 0.
Json::Value touch_params(int action, int count, const int* x, const int* y, const int* plainX, const int* plainY,
                         const float* pressure) {
  Json::Value params(Json::arrayValue);
  params.append(action);
  params.append(count);
  // Missing pressure is recorded as 0, so the list keeps the same places either way.
  auto press = [&](int i) { return Json::Value(static_cast<double>(pressure ? pressure[i] : 0.0f)); };
  if (count <= 1) {
    params.append(x[0]);
    params.append(y[0]);
    params.append(plainX[0]);
    params.append(plainY[0]);
    params.append(press(0));
    return params;
  }
  Json::Value xs(Json::arrayValue), ys(Json::arrayValue), pxs(Json::arrayValue), pys(Json::arrayValue),
      ps(Json::arrayValue);
  for (int i = 0; i < count; ++i) {
    xs.append(x[i]);
    ys.append(y[i]);
    pxs.append(plainX[i]);
    pys.append(plainY[i]);
    ps.append(press(i));
  }
  params.append(xs);
  params.append(ys);
  params.append(pxs);
  params.append(pys);
  params.append(ps);
  return params;
}

SyncEvent touch_sync_event(int action, int count, const int* x, const int* y, const int* plainX, const int* plainY,
                           const float* pressure) {
  SyncEvent e;
  e.type = sync_event::kTouch;
  e.touchAction = action;
  e.pointCount = count;
  // Reads at most two points, however many the caller has.
  for (int i = 0; i < std::min(count, 2); ++i) {
    e.x[i] = x[i];
    e.y[i] = y[i];
    e.plainX[i] = plainX[i];
    e.plainY[i] = plainY[i];
    e.pressure[i] = pressure ? pressure[i] : 0.0f;
  }
  return e;
}

SyncEvent key_sync_event(int action, int code, int vk) {
  SyncEvent e;
  e.type = sync_event::kKey;
  e.keyAction = action;
  e.keyCode = code;
  e.key = vk;
  return e;
}

// Draws a wait from 0 up to, but not including, the given seconds: 3 gives 0 to 2999 ms. Anything
// below 1 means no wait.
uint32_t draw_start_delay(int64_t seconds, const std::function<uint64_t(uint64_t)>& draw) {
  if (seconds < 1) return 0;
  // The scheduler takes 32-bit milliseconds: a setting beyond that range draws within it.
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // Compared before multiplying, so the product cannot overflow: 4294967 seconds still become
  // 4294967000 ms, and one second more takes the upper limit.
  const uint64_t span = static_cast<uint64_t>(seconds) > kMax / 1000 ? kMax : static_cast<uint64_t>(seconds) * 1000;
  const uint64_t v = draw ? draw(span) : uniform_below(span);
  // A draw function passed in may return the span or more; the cap keeps the result in range and
  // the cast lossless.
  return static_cast<uint32_t>(std::min(v, span - 1));
}

uint64_t uniform_below(uint64_t n) {
  // Also keeps n - 1 below from wrapping round when n is 0.
  if (n <= 1) return 0;
  // All callers share one engine, seeded once. It is not thread-safe by itself, so each draw holds
  // the lock.
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard<std::mutex> hold(mutex);
  return std::uniform_int_distribution<uint64_t>(0, n - 1)(engine);
}

bool flush_due(uint32_t now, uint32_t lastTick, bool batchEmpty) {
  // The unsigned difference stays right when the tick counter wraps: now 5 and lastTick 4294967291
  // give 10 ms. A lastTick of 0 means nothing has been queued.
  return lastTick != 0 && !batchEmpty && static_cast<uint32_t>(now - lastTick) >= kSyncQuietMs;
}

}  // namespace pad_input

// ---- fleet adapter ----

void FleetInputAdapter::sendTouchEvent(int action, const std::vector<Point>& points, int width, int height,
                                       int rotation) {
  std::vector<fleet_control::TouchPoint> pts;
  for (const Point& p : points) {
    fleet_control::TouchPoint t;
    t.x = p.x;
    t.y = p.y;
    t.pressure = p.pressure;
    pts.push_back(t);
  }
  // The action is cast without a check, so callers pass values that TouchAction knows;
  // OnTouchEvent reduces its own to 0, 1 or 2 first.
  fleet_.sendTouchEvent(static_cast<fleet_control::TouchAction>(action), pts, width, height, rotation);
}

void FleetInputAdapter::sendKeyEvent(int action, int code) { fleet_.sendKeyEvent(action, code); }
void FleetInputAdapter::sendInputString(const std::string& text) { fleet_.sendInputString(text); }
void FleetInputAdapter::sendClipperEvent(const std::string& text, bool flag) { fleet_.sendClipperEvent(text, flag); }
void FleetInputAdapter::sendClipperSequence(const std::vector<std::string>& keys,
                                            const std::vector<std::string>& texts) {
  fleet_.sendClipperSequence(keys, texts);
}

std::vector<std::string> FleetInputAdapter::deviceKeys() {
  std::vector<std::string> keys;
  for (int idc : fleet_.idcIds()) {
    // Each view is copied into a string, so the result does not depend on the library's storage
    // after the callback returns.
    fleet_.forEachDevice(idc, [&keys](std::string_view key) { keys.emplace_back(key); });
  }
  return keys;
}

// ---- PadInput ----

PadInput::PadInput(IPadInputHost& host, IStepRecorder* recorder, std::function<uint64_t(uint64_t)> draw)
    : host_(host), recorder_(recorder), draw_(std::move(draw)) {}

// Asked afresh for each input, since the role can move to another phone or sync can be switched
// off at any time.
bool PadInput::IsMaster() const {
  DataManager& data = DataManager::GetInstance();
  return data.isSyncMode() && data.getSyncMasterCode() == host_.instanceCode();
}

// Both the switch and a delay of at least one second are needed; otherwise input is mirrored at
// once.
bool PadInput::DelayedSync(const UserSettings& s) { return s.enable_sync_delay && s.sync_delay_time >= 1; }

void PadInput::Record(const wchar_t* action, const Json::Value& params) {
  // Independent of the master role: a phone that mirrors nothing can still be recorded.
  if (recorder_ && recorder_->IsRecording()) recorder_->RecordStep(action, params);
}

void PadInput::OnTouchEvent(int action, int count, int* x, int* y, int* plainX, int* plainY, float* pressure) {
  // Pressure is the only array that may be null; the code below and the helpers allow for that.
  if (count < 1 || !x || !y || !plainX || !plainY) return;
  Record(L"触控事件", pad_input::touch_params(action, count, x, y, plainX, plainY, pressure));
  DataManager::GetInstance().setLastOperationTime(host_.nowSeconds());
  // MirrorTouch remembers the press, so it must be called once for each event and before the
  // choice between queue and direct sending.
  if (!MirrorTouch(action)) return;
  const UserSettings s = user_settings();
  if (DelayedSync(s)) {
    QueueSyncEvent(pad_input::touch_sync_event(action, count, x, y, plainX, plainY, pressure));
    return;
  }
  // Every mirrored form carries the first two points.
  const int n = std::min(count, 2);
  // Passing the own code leaves this phone out of the targets.
  for (const auto& target : host_.syncTargets(host_.instanceCode())) {
    if (!target) continue;
    int tx[2] = {0, 0}, ty[2] = {0, 0};
    float tp[2] = {0.0f, 0.0f};
    // Targets of platformType 4 take the plain coordinates, all others x and y.
    const bool plain = target->platformType() == 4;
    for (int i = 0; i < n; ++i) {
      tx[i] = plain ? plainX[i] : x[i];
      ty[i] = plain ? plainY[i] : y[i];
      if (pressure) tp[i] = pressure[i];
    }
    target->sendTouchEvent(action, n, tx, ty, pressure ? tp : nullptr);
  }
  if (!s.pull_stream_mode) {
    if (IFleetInput* fleet = host_.fleet()) {
      std::vector<IFleetInput::Point> points;
      for (int i = 0; i < n; ++i) {
        IFleetInput::Point p;
        // A release goes to the fleet with -1 for both coordinates. Missing pressure becomes 1.0
        // here, while the targets above get a null pointer.
        p.x = action == 1 ? -1 : x[i];
        p.y = action == 1 ? -1 : y[i];
        p.pressure = pressure ? pressure[i] : 1.0f;
        points.push_back(p);
      }
      // The fleet gets 0 and 1 unchanged and 2 for everything else, so an action of 5 arrives as
      // 2.
      const int fleetAction = (action == 0 || action == 1) ? action : 2;
      auto own = host_.ownSession();
      fleet->sendTouchEvent(fleetAction, points, pad_input::kFleetFrameWidth, pad_input::kFleetFrameHeight,
                            own ? own->getScreenRotation() : 0);
    }
  }
}

void PadInput::SendKeyEvent(int action, int code, int vk) {
  // The session takes only the low 8 bits of vk; the recorded step and the mirroring keep the full
  // value.
  if (auto own = host_.ownSession()) own->sendKeyEvent(action, code, static_cast<uint8_t>(vk));
  Json::Value params(Json::arrayValue);
  params.append(action);
  params.append(code);
  params.append(vk);
  Record(L"按键事件", params);
  // Like MirrorTouch this changes state, so it is called exactly once per key event.
  if (!MirrorKey(action, vk)) return;
  const UserSettings s = user_settings();
  if (DelayedSync(s)) {
    QueueSyncEvent(pad_input::key_sync_event(action, code, vk));
    return;
  }
  for (const auto& target : host_.syncTargets(host_.instanceCode())) {
    if (target) target->sendKeyEvent(action, code, static_cast<uint8_t>(vk));
  }
  if (!s.pull_stream_mode) {
    if (IFleetInput* fleet = host_.fleet()) fleet->sendKeyEvent(action, code);
  }
}

// Text does not pass through the sync queue: followers get it at once even when a sync delay is
// set.
void PadInput::SendInputText(const std::string& text) {
  if (auto own = host_.ownSession()) own->sendInputString(text);
  Json::Value params(Json::arrayValue);
  params.append(text);
  Record(L"发送文字", params);
  if (!IsMaster()) return;
  for (const auto& target : host_.syncTargets(host_.instanceCode())) {
    if (target) target->sendInputString(text);
  }
  if (!user_settings().pull_stream_mode) {
    if (IFleetInput* fleet = host_.fleet()) fleet->sendInputString(text);
  }
}

void PadInput::SendTextToPhone(const std::string& text) {
  if (auto own = host_.ownSession()) own->copyToRemote(text);
  MirrorClipboardText(text);
  Json::Value params(Json::arrayValue);
  params.append(text);
  Record(L"发送剪切板", params);
}

// Leaves out the own phone, so a caller that wants the text there too sends it itself, as
// SendTextToPhone does.
void PadInput::MirrorClipboardText(const std::string& text) {
  if (!IsMaster()) return;
  for (const auto& target : host_.syncTargets(host_.instanceCode())) {
    if (target) target->copyToRemote(text);
  }
  if (!user_settings().pull_stream_mode) {
    if (IFleetInput* fleet = host_.fleet()) fleet->sendClipperEvent(text, true);
  }
}

// A master deals the lines out among the phones, paste_lines to each. Any other phone gets just
// the first line, which is also the only one recorded.
void PadInput::OnCopyToRemote(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  Json::Value params(Json::arrayValue);
  params.append(lines.front());
  Record(L"发送剪切板", params);
  auto own = host_.ownSession();
  if (!IsMaster()) {
    if (own) own->copyToRemote(lines.front());
    return;
  }
  const UserSettings s = user_settings();
  const int perShare = std::max(s.paste_lines, 1);
  // An empty code leaves nobody out. The main window appends a master that is not among its
  // listed phones only while the master has delayed work waiting: the window's own phone takes
  // part all the same, after the listed phones.
  auto targets = host_.syncTargets(std::string());
  if (own && std::find(targets.begin(), targets.end(), own) == targets.end()) targets.push_back(own);
  if (s.pull_stream_mode) {
    // Here the position among the targets is the share number: with four lines, two per share and
    // three phones, the first two get two lines each and the third none.
    for (size_t j = 0; j < targets.size(); ++j) {
      const std::string slice = pad_input::clipboard_slice(lines, perShare, j);
      if (slice.empty()) break;
      if (targets[j]) targets[j]->copyToRemote(slice);
    }
    return;
  }
  IFleetInput* fleet = host_.fleet();
  // Without a fleet the key list is empty, and the shares cover the sessions only.
  std::vector<std::string> fleetKeys = fleet ? fleet->deviceKeys() : std::vector<std::string>();
  std::vector<std::string> codes;
  std::unordered_map<std::string, std::shared_ptr<PadControl>> byCode;
  for (const auto& t : targets) {
    if (!t) continue;
    const std::string code = t->padCopy().instanceCode;
    codes.push_back(code);
    // Keeps the way back from a code to its session, as fleet_shares works with codes alone.
    byCode.emplace(code, t);
  }
  std::vector<std::string> padCodes;
  {
    DataManager& data = DataManager::GetInstance();
    // The lock is held only while the list is copied; the inner block releases it before anything
    // is sent.
    auto lock = data.lock();
    padCodes = data.padCodeList(lock);
  }
  const std::string ownCode = host_.instanceCode();
  const pad_input::FleetShares shares = pad_input::fleet_shares(padCodes, codes, fleetKeys, ownCode);
  for (const auto& [code, k] : shares.targets) {
    const std::string slice = pad_input::clipboard_slice(lines, perShare, k);
    // The lookup finds an entry each time, because shares.targets holds only codes taken from the
    // same loop that filled byCode.
    if (!slice.empty()) byCode[code]->copyToRemote(slice);
  }
  if (shares.ownExtra && own) {
    const std::string slice = pad_input::clipboard_slice(lines, perShare, shares.ownShare);
    if (!slice.empty()) own->copyToRemote(slice);
  }
  // Two parallel lists: the text at an index belongs to the key at that index, so a phone without
  // lines is skipped in both.
  std::vector<std::string> keys, texts;
  for (const auto& [key, k] : shares.fleet) {
    std::string slice = pad_input::clipboard_slice(lines, perShare, k);
    if (slice.empty()) continue;
    keys.push_back(key);
    texts.push_back(std::move(slice));
  }
  if (fleet && !keys.empty()) fleet->sendClipperSequence(keys, texts);
}

// Shakes go to the own phone and the sync targets at once; neither the delay queue nor the fleet
// is involved.
void PadInput::SendShake() {
  if (auto own = host_.ownSession()) own->sendShakeEvent();
  Record(L"摇一摇", Json::Value(Json::arrayValue));
  if (!IsMaster()) return;
  for (const auto& target : host_.syncTargets(host_.instanceCode())) {
    if (target) target->sendShakeEvent();
  }
}

void PadInput::QueueSyncEvent(SyncEvent event) {
  // Started with the first queued event unless OnBecameMaster has done it already; both use the
  // same flag, so the timer is not started twice.
  if (!timerStarted_) {
    host_.startSyncFlushTimer();
    timerStarted_ = true;
  }
  const uint32_t now = host_.tickMs();
  // Stores the gap to the previous event, so a replay keeps the user's rhythm. Events at ticks
  // 1000, 1040 and 1100 get delays of 0, 40 and 60. The first of a batch has no gap.
  event.delay = batch_.empty() ? 0 : static_cast<uint32_t>(now - lastSyncTick_);
  // 0 means "nothing queued yet": a tick that reads 0 counts as 1.
  lastSyncTick_ = now != 0 ? now : 1;
  batch_.push_back(event);
}

// The press decides about its release, while moves follow the current role. If the role is lost
// during a touch, the moves stop and the release still goes out.
bool PadInput::MirrorTouch(int action) {
  const bool master = IsMaster();
  if (action == 0) {
    mirroredTouch_ = master;
    return master;
  }
  if (action == 1 && mirroredTouch_) {
    // The followers got the press: they get its release, also when the role has gone since (sync
    // switched off, another phone made the master), else the finger stays down on every one.
    mirroredTouch_ = false;
    return true;
  }
  return master;
}

// Key actions are numbered differently from touch actions: 1 is down and 2 is up. Keys are
// remembered by vk, so several can be held at once, and a repeated down is kept once.
bool PadInput::MirrorKey(int action, int vk) {
  const bool master = IsMaster();
  if (action == 1) {
    if (master) mirroredKeys_.insert(vk);
    return master;
  }
  // As for touches: a key the followers got down goes up there too.
  if (action == 2 && mirroredKeys_.erase(vk)) return true;
  return master;
}

void PadInput::OnSyncFlushTimer() {
  // The batch waits until no event has been queued for kSyncQuietMs, so a gesture in progress is
  // not cut in two.
  if (!pad_input::flush_due(host_.tickMs(), lastSyncTick_, batch_.empty())) return;
  HandOnBatch();
}

void PadInput::FlushBatch() {
  // Hands on what is waiting without the quiet time that the timer asks for.
  if (!batch_.empty()) HandOnBatch();
}

void PadInput::HandOnBatch() {
  // A setting lowered below 1 after events were queued replays them at once.
  const int64_t seconds = user_settings().sync_delay_time;
  for (const auto& target : host_.syncTargets(host_.instanceCode())) {
    if (!target) continue;
    // Drawn anew for each target, so the followers do not all start together: with 3 seconds one
    // may wait 400 ms and another 2100.
    const uint32_t start = pad_input::draw_start_delay(seconds, draw_);
    target->registerDelaySync();
    // Each target gets the whole batch, with the start delay given last, once the events are in
    // place.
    target->addDelaySyncEvents(batch_);
    target->startDelaySync(start);
  }
  // Cleared only after the loop, as every target reads the same batch. The next queued event then
  // starts again with a delay of 0.
  batch_.clear();
}

// Gets the timer running before the first event is queued. Without a sync delay nothing starts,
// and QueueSyncEvent does it later if needed.
void PadInput::OnBecameMaster() {
  if (timerStarted_ || !DelayedSync(user_settings())) return;
  host_.startSyncFlushTimer();
  timerStarted_ = true;
}

// Returns true only when this call gave the role to this phone.
bool PadInput::ClaimMasterAtStart(const std::function<void(const std::string&)>& setFleetMaster) {
  DataManager& data = DataManager::GetInstance();
  const UserSettings s = user_settings();
  if (!data.isSyncMode()) return false;
  // A master that is already set keeps the role, unless only_open_one is on and the newly started
  // phone takes it over.
  if (!data.getSyncMasterCode().empty() && !s.only_open_one) return false;
  const std::string code = host_.instanceCode();
  // Without a fleet callback the role goes to DataManager, even when pull_stream_mode is off.
  if (s.pull_stream_mode || !setFleetMaster) {
    data.setSyncMasterCode(code);
  } else {
    setFleetMaster(code);
  }
  return true;
}
