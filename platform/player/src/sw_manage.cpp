// The multi-device manager: one stream session per phone to the data centre's multi-control
// address (media over the WebSocket, video and sound switched off once the phone plays), input
// fanned out to every phone under control, events raised on the manager's own thread.
#include <swplay/sw_manage.h>

#include <stream_session/ws_manager_interface.h>

#include <json/json.h>

#include "event_thread.h"
#include "session_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using stream_session::IStreamSession;

// A phone starts as connecting and becomes controlled or failed; from either of these it can still
// become removed. Nothing leads out of failed except removal, so a failed phone has to be removed
// before its key can be added again.
constexpr int kStateConnecting = 0;
constexpr int kStateControlled = 1;
constexpr int kStateFailed = 2;
constexpr int kStateRemoved = 3;

// Descriptors of the manager's WebSocket client: one link per phone, with room for a large fleet.
constexpr uint32_t kLinkTableSize = 1024;

constexpr char kFallbackService[] = "multiControl";
constexpr char kFallbackMessage[] = "fallback";


// A record's port: a whole number 1..65535, given as a number or as decimal digits; 0 for
// anything else (another kind, a fraction, a number out of range however large). Reads a value of
// any kind without throwing.
int readPort(const Json::Value& port) {
  if (port.isNumeric()) {  // every integer 1..65535 is exact as a double; compared before any conversion
    const double p = port.asDouble();
    // 65535.5 passes the range test and is turned away by trunc, and NaN already fails the first
    // comparison. The cast therefore sees only whole values that fit.
    return p >= 1 && p < 65536 && p == std::trunc(p) ? static_cast<int>(p) : 0;
  }
  if (port.isString()) {
    const std::string text = port.asString();
    // Five digits keep the sum at 99999 or less, so it cannot overflow. "00080" reads as 80, while
    // "70000" gets through the loop and is refused by the final range test.
    if (text.empty() || text.size() > 5) return 0;
    int p = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return 0;
      p = p * 10 + (c - '0');
    }
    return p > 0 && p < 65536 ? p : 0;
  }
  return 0;
}

// The multi-control URL from a ws(s):// text or the data centre's server list.
std::string readAddress(const char* addr) {
  if (addr == nullptr) return {};
  const std::string text(addr);
  // A text that is already a URL is taken as it stands, with no check of its host or port.
  if (text.rfind("ws://", 0) == 0 || text.rfind("wss://", 0) == 0) return text;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // The object test has to come before the lookup by name, since jsoncpp does not accept a named
  // lookup on other kinds such as an array or a number.
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) return {};
  const Json::Value& list = root["multiControlList"];
  if (!list.isArray()) return {};
  // The first usable record wins and later ones are not looked at. One without a host or with a
  // bad port is passed over.
  for (const auto& rec : list) {
    if (!rec.isObject()) continue;
    const Json::Value& ip = rec["multiControlIp"];
    const Json::Value& port = rec["multiControlPort"];
    if (!ip.isString() || ip.asString().empty()) continue;
    const int portNumber = readPort(port);
    if (portNumber == 0) continue;
    std::string host = ip.asString();
    // A bare IPv6 address contains colons itself; without brackets its end could not be told from
    // the port.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return "ws://" + host + ":" + std::to_string(portNumber) + "/";
  }
  return {};
}

// Host and port of a ws(s):// URL (the media address a stream session asks for).
void urlHostPort(const std::string& url, std::string* host, int* port) {
  // The URL must begin with one of the two schemes, which readAddress ensures; 6 and 5 are the
  // lengths of those prefixes.
  const bool tls = url.rfind("wss://", 0) == 0;
  std::string rest = url.substr(tls ? 6 : 5);
  rest = rest.substr(0, rest.find('/'));
  *port = tls ? 443 : 80;
  // The last colon starts a port unless a closing bracket follows it. [x:y]:9000 gives port 9000,
  // while in [x:y] the last colon belongs to the address and the scheme's default port remains.
  const size_t colon = rest.rfind(':');
  if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
    *port = std::atoi(rest.c_str() + colon + 1);
    rest.resize(colon);
  }
  // The brackets belong to URL syntax, so the host is handed on without them.
  if (rest.size() > 1 && rest.front() == '[' && rest.back() == ']') rest = rest.substr(1, rest.size() - 2);
  *host = rest;
}

}  // namespace

// One phone of the manager. Kept until the manager goes, so that getSdkbyPadcode's pointers
// stay valid after the phone is removed.
struct ManagedPhone : SWCoreSDK {
  // Weak because Impl holds the phones: a strong pointer back would form a ring that is never
  // freed.
  std::weak_ptr<SWCoreSDKManage::Impl> owner;
  std::string key;
  std::string sessionId;
  int masterWidth = 0;
  int masterHeight = 0;
  int keyboardMode = 1;
  std::vector<VideoLevel> levels;
  VideoLevel playLevel;
  // Atomic, like the screen size below, because session notices write these values without taking
  // the manager's mutex.
  std::atomic<int> state{kStateConnecting};
  // Stays 0 until the phone reports its size, and touches are sent unscaled until then.
  std::atomic<int> screenWidth{0};
  std::atomic<int> screenHeight{0};
  std::shared_ptr<IStreamSession> session;  // guarded by the manager's mutex

  int setKeyboardParams(int a, int b) override;
};

struct SWCoreSDKManage::Impl : std::enable_shared_from_this<SWCoreSDKManage::Impl> {
  using Event = std::function<void(SWManageListener&, int idcId)>;

  explicit Impl(SWManageListener* l) : listener(l) {}

  void post(Event e) {
    // Captures a plain this: shutdown stops the event thread, which drops waiting events and
    // refuses later ones. The id is read when the event is delivered, so a setIdcId made in
    // between applies to events already queued.
    events.Post([this, e = std::move(e)] {
      if (listener != nullptr) e(*listener, idcId.load());
    });
  }

  // Gives null for an unknown key, for a phone whose session is not stored yet and, if asked, for
  // one not under control. The shared pointer lets the caller use the session after the lock is
  // released, even if the phone is removed meanwhile.
  std::shared_ptr<IStreamSession> sessionOf(const std::string& key, bool controlledOnly) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = phones.find(key);
    if (it == phones.end()) return nullptr;
    if (controlledOnly && it->second->state.load() != kStateControlled) return nullptr;
    return it->second->session;
  }

  // Runs fn on every phone under control with no lock held; 0 or the first failure.
  int forControlled(const std::function<int(ManagedPhone&, IStreamSession&)>& fn) {
    // Copied out first because fn calls into the sessions, and a notice raised meanwhile may need
    // the same mutex. The shared pointers keep phones and sessions alive if another thread removes
    // them during the round.
    std::vector<std::pair<std::shared_ptr<ManagedPhone>, std::shared_ptr<IStreamSession>>> targets;
    {
      std::lock_guard<std::mutex> lock(mutex);
      targets.reserve(phones.size());
      for (auto& [key, p] : phones) {
        if (p->session && p->state.load() == kStateControlled) targets.emplace_back(p, p->session);
      }
    }
    int result = 0;
    for (auto& [p, s] : targets) {
      const int r = fn(*p, *s);
      // A failure does not end the round. Results 0, -1, -3 return -1 after three calls, and with
      // no phone under control the answer is 0.
      if (result == 0) result = r;
    }
    return result;
  }

  // Ends the links of the given phones (already taken out of the map).
  void endLinks(const std::vector<std::shared_ptr<ManagedPhone>>& gone) {
    std::shared_ptr<stream_session::IWSManagerInterface> m;
    std::vector<std::shared_ptr<IStreamSession>> sessions;
    {
      std::lock_guard<std::mutex> lock(mutex);
      m = ws;
      for (auto& p : gone) {
        // Marked before the link is ended, so that the closing notice finds a removed phone and
        // raises no disconnect or error event.
        p->state.store(kStateRemoved);
        // The session is still null if addDevices is just opening it; addDevices then sees the
        // removed state and ends the link itself.
        if (p->session) sessions.push_back(p->session);
        retired.push_back(p);
      }
    }
    // Done without the lock, so that notices which take the mutex are not held up while links are
    // being ended.
    if (m) {
      for (auto& s : sessions) m->DelStreamSession(s);
    }
  }

  void onControlled(ManagedPhone& p) {
    // Only a connecting phone can become controlled. A repeated notice, or one that arrives after
    // failure or removal, stops here, so success is reported once per phone.
    int expected = kStateConnecting;
    if (!p.state.compare_exchange_strong(expected, kStateControlled)) return;
    // Control only: the phone's picture and sound are not needed here.
    if (auto s = sessionOf(p.key, true)) s->SendPlayControlReq(false, false);
    // The event owns its copy of the key, because it runs later on another thread. The array
    // handed to the listener lives only as long as that callback.
    const std::string key = p.key;
    post([key](SWManageListener& l, int idc) {
      const char* keys[] = {key.c_str()};
      l.onMultiServerControlSuccess(idc, "control success", 0, keys, 1);
    });
    // A phone that is connecting or has failed holds this event back. With A and B, A's success
    // raises nothing more while B is connecting; B's success then raises it. A phone added later
    // can raise it again when it completes the set.
    bool all = true;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (auto& [k, other] : phones) all = all && other->state.load() == kStateControlled;
    }
    if (all) post([](SWManageListener& l, int idc) { l.onMultiServerAllConnected(idc, "all connected"); });
  }

  void onError(ManagedPhone& p, int code, const std::string& msg) {
    int s = p.state.load();
    // The exchange may fail without cause or because another thread changed the state; either way
    // s is reloaded and tested again. Once the phone is failed or removed the loop ends, so it
    // reports one error at most.
    while (s == kStateConnecting || s == kStateControlled) {
      if (p.state.compare_exchange_weak(s, kStateFailed)) {
        const std::string key = p.key;
        post([key, msg, code](SWManageListener& l, int idc) {
          l.onMultiServerError(idc, msg.c_str(), key.c_str(), code);
        });
        return;
      }
    }
  }

  void onClosed(ManagedPhone& p) {
    int s = p.state.load();
    // A link that closes before the phone was under control counts as a failed attempt and is
    // reported as an error, not as a disconnect.
    if (s == kStateConnecting) {
      onError(p, -1, "multi-control link failed");
      return;
    }
    if (s != kStateControlled || !p.state.compare_exchange_strong(s, kStateFailed)) return;
    bool report = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The first controlled phone to lose its link takes the flag, and later ones merely change
      // to failed. If three phones drop together, the listener gets one disconnect with the first
      // one's key; setMultiServerAddr arms the flag again.
      report = linkUp;
      linkUp = false;
    }
    if (!report) return;
    const std::string key = p.key;
    post([key](SWManageListener& l, int idc) { l.onMultiServerDisconnected(idc, key.c_str(), 0, 0); });
  }

  void onMsgTrans(const char* service, const char* msg) {
    if (service == nullptr || msg == nullptr) return;
    if (std::strcmp(service, kFallbackService) != 0 || std::strcmp(msg, kFallbackMessage) != 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Several phones may pass on the same message, but one event is raised until
      // setMultiServerAddr clears the flag.
      if (fallbackReported) return;
      fallbackReported = true;
    }
    post([](SWManageListener& l, int idc) { l.onMultiServerFallback(idc, kFallbackMessage, 0); });
  }

  void shutdown() {
    std::shared_ptr<stream_session::IWSManagerInterface> m;
    std::vector<std::shared_ptr<ManagedPhone>> gone;
    {
      std::lock_guard<std::mutex> lock(mutex);
      m = std::move(ws);
      for (auto& [key, p] : phones) gone.push_back(p);
      phones.clear();
    }
    // Comes before Stop for the same reason as in endLinks: links closed on purpose must not look
    // like failures.
    for (auto& p : gone) p->state.store(kStateRemoved);
    if (m) m->Stop();  // ends every session; no notice comes after it
    // Comes last because notices may post events until the sessions have ended. Events still
    // waiting are dropped, so the listener must not count on receiving them.
    events.Stop();
  }

  // Not owned. With a null listener the events are still queued but do nothing.
  SWManageListener* const listener;
  std::atomic<int> idcId{0};
  std::atomic<int> delayControl{0};

  swplay::EventThread events{"SWManage"};

  std::mutex mutex;
  std::string url;                                                 // guarded by mutex
  bool linkUp = false;                                             // guarded by mutex
  bool fallbackReported = false;                                   // guarded by mutex
  std::shared_ptr<stream_session::IWSManagerInterface> ws;         // guarded by mutex
  std::map<std::string, std::shared_ptr<ManagedPhone>> phones;     // guarded by mutex
  // A key that is removed and added again gets a new object, while the old one stays here for
  // whoever still holds its pointer.
  std::vector<std::shared_ptr<ManagedPhone>> retired;              // guarded by mutex
};

namespace {

// A phone's stream-session notices; holds the phone weakly so that the session does not keep it.
class PhoneNotic : public stream_session::IStreamSessionNotic {
public:
  explicit PhoneNotic(std::weak_ptr<ManagedPhone> p) : phone_(std::move(p)) {}

  void OnConnectState(int, int state, void*) override {
    with([&](ManagedPhone& p, SWCoreSDKManage::Impl& m) {
      // State 2 counts as under control and 0 as closed; other values change nothing.
      if (state == 2) m.onControlled(p);
      if (state == 0) m.onClosed(p);
    });
  }
  void OnConnectStep(int, void*) override {}
  // Answers with the same number that SessionSetup put into videoFormat.
  int32_t OnAuthRes(const char*, const char*, const char*, const char*, void*) override { return 264; }
  void OnPlayRes(int code, const char*, int, int, int, int width, int height, int, int, int, void*) override {
    // A refused play request leaves the last known screen size in place.
    if (code != 0) return;
    if (auto p = phone_.lock()) {
      p->screenWidth.store(width);
      p->screenHeight.store(height);
    }
  }
  void OnMsgTransRes(int, const char*, const char*, void*) override {}
  void OnMsgTrans(const char* service, const char* msg, void*) override {
    with([&](ManagedPhone&, SWCoreSDKManage::Impl& m) { m.onMsgTrans(service, msg); });
  }
  void OnSensor(int, bool, void*) override {}
  void OnOutCopy(const char*, void*) override {}
  void OnOutScreen(int, int, int, int width, int height, void*) override {
    if (auto p = phone_.lock()) {
      // Keeps the size current when the phone's screen changes, since sendTouchEventByPhysical
      // scales to it.
      p->screenWidth.store(width);
      p->screenHeight.store(height);
    }
  }
  void OnAvPlayRes(int, const char*, void*) override {}
  void OnAvConfRes(int, const char*, int, int, int, int, void*) override {}
  void OnSensorMic(bool, int, void*) override {}
  void OnSensorCamera(int, bool, int, int, void*) override {}
  void OnDelay(int, void*) override {}
  void OnAppEvent(int, bool, void*) override {}
  void OnCloudNotify(int, const char*, void*) override {}
  void OnErrorCode(int code, const char* msg, void*) override {
    // A null text becomes an empty one, because a std::string must not be built from null; the
    // copy also lets the event outlive the notice's buffer.
    const std::string text = msg ? msg : "";
    with([&](ManagedPhone& p, SWCoreSDKManage::Impl& m) { m.onError(p, code, text); });
  }
  void OnVideoFrame(int64_t, int64_t, const uint8_t*, int, bool, int, int, void*) override {}
  void OnAudioFrame(const uint8_t*, int, void*) override {}
  void OnCursor(bool, void*) override {}
  void OnSetRotationRes(int, void*) override {}
  int OnPlayQos(stream_session::PlayQosSample*, void*) override { return 0; }

private:
  template <typename F>
  void with(F&& f) {
    // Both strong pointers are held while f runs, so neither phone nor manager can be freed under
    // it. A notice that arrives after either has gone is dropped.
    auto p = phone_.lock();
    if (!p) return;
    auto m = p->owner.lock();
    if (!m) return;
    f(*p, *m);
  }

  std::weak_ptr<ManagedPhone> phone_;
};

}  // namespace

int ManagedPhone::setKeyboardParams(int, int b) {
  auto m = owner.lock();
  if (!m) return -1;
  // Looked up by key and not through the phone's own session field, which needs the mutex. A
  // pointer kept from before a removal therefore gives -1, and reaches the new session once the
  // key is added again and under control.
  auto s = m->sessionOf(key, true);
  return s ? s->SendInputModeReq(b) : -1;
}

// ---- SWCoreSDKManage ----

SWCoreSDKManage::SWCoreSDKManage(SWManageListener* listener) : impl_(std::make_shared<Impl>(listener)) {}

// Shut down explicitly instead of leaving it to Impl's destructor: a notice in progress may hold
// Impl a little longer, and the links have to end now.
SWCoreSDKManage::~SWCoreSDKManage() { impl_->shutdown(); }

void SWCoreSDKManage::setIdcId(int idcId) { impl_->idcId.store(idcId); }

int SWCoreSDKManage::setMultiServerAddr(const char* addr, int) {
  std::string url = readAddress(addr);
  // An unusable address leaves the previous one in force.
  if (url.empty()) return -1;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Applies to phones added from now on; links already open are not moved to the new address.
  impl_->url = std::move(url);
  impl_->linkUp = true;
  impl_->fallbackReported = false;
  return 0;
}

int SWCoreSDKManage::stopAllDevices() {
  std::vector<std::shared_ptr<ManagedPhone>> gone;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& [key, p] : impl_->phones) gone.push_back(p);
    // Empties the map but keeps the WebSocket client, so addDevices can go on using it.
    impl_->phones.clear();
  }
  impl_->endLinks(gone);
  return 0;
}

int SWCoreSDKManage::addDevices(const SWManageParams* params, int count) {
  if (params == nullptr || count < 1) return -1;
  std::string url;
  std::shared_ptr<stream_session::IWSManagerInterface> ws;
  std::vector<std::shared_ptr<ManagedPhone>> fresh;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->url.empty()) return -1;
    url = impl_->url;
    // The client is made with the first phones and then kept. If it cannot start, the call returns
    // before any phone is registered, and the next call tries again.
    if (!impl_->ws) {
      auto m = stream_session::IWSManagerInterface::Create();
      if (!m || m->Start(kLinkTableSize, 5000) != 0) return -1;
      impl_->ws = m;
    }
    ws = impl_->ws;
    for (int i = 0; i < count; ++i) {
      const SWManageParams& r = params[i];
      // Everything kept is copied: the caller frees the records when the call returns.
      const std::string key = r.padCode ? r.padCode : "";
      // Skipped records are not failures: a call with nothing but known keys returns 0. A key
      // given twice in one call is caught too, because each phone enters the map at once.
      if (key.empty() || impl_->phones.count(key) != 0) continue;
      auto p = std::make_shared<ManagedPhone>();
      p->owner = impl_;
      p->key = key;
      p->sessionId = r.init.control.custom.sessionId ? r.init.control.custom.sessionId : "";
      p->masterWidth = r.masterWidth;
      p->masterHeight = r.masterHeight;
      p->keyboardMode = r.init.keyboardMode;
      if (r.init.levels != nullptr && r.init.levelCount > 0) {
        p->levels.assign(r.init.levels, r.init.levels + r.init.levelCount);
      }
      p->playLevel = r.init.videoLevel;
      impl_->phones.emplace(key, p);
      fresh.push_back(p);
    }
  }
  int result = 0;
  // Sessions are opened without the lock, so notices and other calls can go on meanwhile. The
  // phones are already in the map, and a removal during this time is possible.
  for (auto& p : fresh) {
    std::string host;
    int port = 0;
    urlHostPort(url, &host, &port);
    // Reconnecting is switched off, so a lost link ends in onClosed. The media host and port are
    // those of the multi-control URL.
    swplay::SessionSetup setup(p->sessionId, p->key, p->playLevel.width, p->playLevel.height, p->playLevel.frameRate,
                               p->playLevel.bitrateKbps, false, host, port);
    auto session = setup.Open(*ws, url, std::make_shared<PhoneNotic>(p));
    bool removed = false;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      p->session = session;
      // Read under the same lock that stores the session, so one side ends the link. If endLinks
      // came first it found no session, and the removal shows here; if it comes later, it finds
      // the session stored.
      removed = p->state.load() == kStateRemoved;
    }
    if (!session) {
      // The phone stays in the map as failed until it is removed. One failure does not keep the
      // remaining phones from being opened.
      impl_->onError(*p, -1, "multi-control link not made");
      if (result == 0) result = -1;
    } else if (removed) {
      ws->DelStreamSession(session);
    }
  }
  return result;
}

int SWCoreSDKManage::removeDevices(const char* const* keys, int count, int) {
  if (keys == nullptr || count < 1) return 0;
  std::vector<std::shared_ptr<ManagedPhone>> gone;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (int i = 0; i < count; ++i) {
      // Null and unknown keys are passed over, as is a key named twice, since the first mention
      // has already erased it. The call returns 0 in any case.
      if (keys[i] == nullptr) continue;
      auto it = impl_->phones.find(keys[i]);
      if (it == impl_->phones.end()) continue;
      gone.push_back(it->second);
      impl_->phones.erase(it);
    }
  }
  impl_->endLinks(gone);
  return 0;
}

int SWCoreSDKManage::queryDevices() {
  Json::Value devices(Json::arrayValue);
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& [key, p] : impl_->phones) {
      Json::Value d(Json::objectValue);
      d["padCode"] = key;
      const int s = p->state.load();
      // Removed needs no word of its own: phones leave the map before they are given that state.
      d["state"] = s == kStateControlled ? "controlled" : s == kStateFailed ? "failed" : "connecting";
      devices.append(d);
    }
  }
  Json::Value root(Json::objectValue);
  root["devices"] = devices;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, root);
  // The answer arrives as an event on the manager's thread, not as the return value. It shows the
  // states as they were at the call; with no phones the list is an empty array.
  impl_->post([text](SWManageListener& l, int idc) { l.onMultiServerQueryResult(idc, "query", 0, text.c_str()); });
  return 0;
}

void SWCoreSDKManage::setDelayControl(int value) { impl_->delayControl.store(value); }

int SWCoreSDKManage::sendTouchEventByPhysical(int action, int count, const int* xs, const int* ys, const float*,
                                              int width, int height, int) {
  if (count < 1 || xs == nullptr || ys == nullptr) return -1;
  return impl_->forControlled([&](ManagedPhone& p, IStreamSession& s) {
    const int pw = p.screenWidth.load();
    const int ph = p.screenHeight.load();
    // Each phone gets its own copy, because the points are scaled to that phone's screen.
    std::vector<int32_t> px(xs, xs + count);
    std::vector<int32_t> py(ys, ys + count);
    for (int i = 0; i < count; ++i) {
      // x = 270 in a view 540 wide becomes 270 * 1080 / 540 = 540 on a phone 1080 wide.
      // Multiplying first keeps the precision, and 64 bits keep the product from overflowing.
      // Negative values and unknown sizes pass through unscaled.
      if (width > 0 && pw > 0 && px[i] >= 0) px[i] = static_cast<int32_t>(int64_t{px[i]} * pw / width);
      if (height > 0 && ph > 0 && py[i] >= 0) py[i] = static_cast<int32_t>(int64_t{py[i]} * ph / height);
    }
    return s.SendInTouchReq(action, px.data(), py.data(), count);
  });
}

int SWCoreSDKManage::sendKeyevent(int action, int keyCode) {
  if (action < 1 || action > 3) return -1;
  return impl_->forControlled([&](ManagedPhone&, IStreamSession& s) {
    const auto code = static_cast<int8_t>(keyCode);
    if (action == 1) return s.SendInKeyReq(true, code);
    if (action == 2) return s.SendInKeyReq(false, code);
    const int r = s.SendInKeyReq(true, code);
    // Action 3 sends both halves; the second goes out only if the first succeeded, otherwise the
    // first one's error is returned.
    return r != 0 ? r : s.SendInKeyReq(false, code);
  });
}

int SWCoreSDKManage::sendInputstring(const char* text, int length) {
  if (text == nullptr || length < 0) return -1;
  // The caller's text comes with a length and need not end in a zero, while the session call takes
  // a zero-terminated string.
  const std::string copy(text, static_cast<size_t>(length));
  return impl_->forControlled([&](ManagedPhone&, IStreamSession& s) { return s.SendInputStringReq(copy.c_str()); });
}

int SWCoreSDKManage::sendClipperevent(const char* text, int length, bool) {
  if (text == nullptr || length < 0) return -1;
  const std::string copy(text, static_cast<size_t>(length));
  return impl_->forControlled([&](ManagedPhone&, IStreamSession& s) { return s.SendCopyStringReq(copy.c_str()); });
}

int SWCoreSDKManage::sendInputClipperSeq(const char* const* keys, int keyCount, const char* const* texts,
                                         int textCount) {
  // Text i belongs to key i, so the two counts must match.
  if (keys == nullptr || texts == nullptr || keyCount < 1 || keyCount != textCount) return -1;
  int result = 0;
  for (int i = 0; i < keyCount; ++i) {
    auto s = keys[i] ? impl_->sessionOf(keys[i], true) : nullptr;
    // A null text is sent as an empty one. A null key or a phone not under control counts as -1,
    // but the remaining pairs are still sent.
    const int r = s ? s->SendCopyStringReq(texts[i] ? texts[i] : "") : -1;
    if (result == 0) result = r;
  }
  return result;
}

SWCoreSDK* SWCoreSDKManage::getSdkbyPadcode(const char* key) {
  if (key == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->phones.find(key);
  // The plain pointer stays valid after removal, until the manager is destroyed; the caller must
  // not delete it.
  return it == impl_->phones.end() ? nullptr : it->second.get();
}

int SWCoreSDKManage::sendInputlocation(float v1, float v2, float v3, float v4, float v5, float v6, float v7,
                                       float v8, const char*) {
  return impl_->forControlled(
      [&](ManagedPhone&, IStreamSession& s) { return s.SendInLocationReq(v1, v2, v3, v4, v5, v6, v7, v8); });
}

int SWCoreSDKManage::sendAccelerometer(float x, float y, float z) {
  constexpr int32_t kAccelerometer = 1;
  return impl_->forControlled(
      [&](ManagedPhone&, IStreamSession& s) { return s.SendInSensorReq(kAccelerometer, x, y, z); });
}

int SWCoreSDKManage::sendPicture(const char* data, int length) {
  // Refused before the cast below, which would turn a length of -1 into an enormous one. The bytes
  // are not copied here, so they have to stay in place until the call returns.
  if (data == nullptr || length <= 0) return -1;
  return impl_->forControlled([&](ManagedPhone&, IStreamSession& s) {
    return s.SendInCameraDataReq(data, static_cast<uint64_t>(length));
  });
}

int SWCoreSDKManage::sendVideo(int kind, const char* data, int length) {
  if (data == nullptr || length <= 0 || kind < 0) return -1;
  return impl_->forControlled([&](ManagedPhone&, IStreamSession& s) {
    return s.SendInCameraDataReq(data, static_cast<uint64_t>(length));
  });
}

int SWCoreSDKManage::controlPlay(const char* const* keys, int count, int play) {
  if (keys == nullptr || count < 1) return -1;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    auto s = keys[i] ? impl_->sessionOf(keys[i], true) : nullptr;
    // Switches the picture alone; sound stays off, as it was set when the phone came under
    // control.
    const int r = s ? s->SendPlayControlReq(play != 0, false) : -1;
    if (result == 0) result = r;
  }
  return result;
}

int SWCoreSDKManage::setDevicesVideoLevel(const char* const* keys, int count, int level) {
  if (keys == nullptr || count < 1) return -1;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    // Skipped without counting as a failure, whereas a null key in controlPlay gives -1.
    if (keys[i] == nullptr) continue;
    std::shared_ptr<IStreamSession> s;
    VideoLevel chosen;
    bool found = false;
    {
      // Session and level are taken under one lock and the request is sent after it, so the slow
      // part blocks nobody.
      std::lock_guard<std::mutex> lock(impl_->mutex);
      auto it = impl_->phones.find(keys[i]);
      if (it != impl_->phones.end() && it->second->state.load() == kStateControlled) {
        s = it->second->session;
        for (const auto& l : it->second->levels) {
          // Matched by the level's own number, not by its place in the list given to addDevices;
          // the first match is taken. A level the phone was not given yields -1.
          if (l.level == level) {
            chosen = l;
            found = true;
            break;
          }
        }
      }
    }
    const int r = (s && found) ? s->SendSetVideoParamReq(chosen.frameRate, chosen.bitrateKbps, chosen.width,
                                                         chosen.height)
                               : -1;
    if (result == 0) result = r;
  }
  return result;
}
