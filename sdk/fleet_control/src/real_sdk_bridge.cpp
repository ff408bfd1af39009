/*
 * Connects the bridge interface to the C-style SDK manager. Calls going down turn strings, spans
 * and enums into pointer arrays, counts and integers that the manager takes; events coming up pass
 * through SdkListenerAdapter, which turns C strings into views and forwards them to the current
 * listener. The adapter counts the deliveries under way, so that detaching the listener can wait
 * for them. The manager holds a raw pointer to the adapter, which is why the adapter is created
 * before it and destroyed after it.
 */
#include <fleet_control/real_sdk_bridge.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fleet_control {

namespace {

// Shared by all empty texts; it is static storage and must not reach free().
const char kEmpty[] = "";

// The four video levels handed with every phone; built once per process.
const std::array<VideoLevel, 4>& levelTable() {
  // The language runs this initialiser once, even if several threads arrive together. Level
  // numbers start at 1: index 0 is level 1 with 4096 kbps, index 3 is level 4 with 64 kbps.
  static const std::array<VideoLevel, 4> table = [] {
    std::array<VideoLevel, 4> t{};
    const int32_t kbps[4] = {4096, 2048, 1024, 64};
    for (int i = 0; i < 4; ++i) {
      t[i].kind = 2;
      t[i].width = 720;
      t[i].height = 1280;
      t[i].frameRate = 1;
      t[i].bitrateKbps = kbps[i];
      t[i].level = i + 1;
    }
    return t;
  }();
  return table;
}

// Pointers to the NUL-terminated data of the strings, valid while they live.
std::vector<const char*> keyTexts(std::span<const std::string> keys) {
  std::vector<const char*> out;
  out.reserve(keys.size());
  for (const auto& k : keys) out.push_back(k.c_str());
  return out;
}

// The delivering adapters of the calling thread, so that a detach made from inside a delivery
// does not wait for itself.
thread_local std::vector<const SdkListenerAdapter*> tlsDelivering;

}  // namespace

// Null and empty texts both give the shared kEmpty, so nothing is allocated for them; other texts
// are heap copies that belong to the caller.
const char* s_dup_str(const char* text) {
  if (text == nullptr || *text == '\0') return kEmpty;
  return strdup(text);
}

// Recognises kEmpty by its content, not by its address: an empty text was not allocated by
// s_dup_str(), so it is left alone. A copy must therefore not be cut to an empty text before it is
// released.
void s_release_str(const char* text) {
  if (text == nullptr || *text == '\0') return;
  std::free(const_cast<char*>(text));
}

// ---- adapter ----

// Holds a delivery slot for the length of one forwarded event.
class SdkListenerAdapter::Delivery {
public:
  // Reading the target and raising busy_ happen under one lock. A detach therefore either comes
  // first, and the event finds null and is dropped, or comes later and sees the delivery in its
  // count.
  explicit Delivery(SdkListenerAdapter* a) : adapter_(a) {
    std::lock_guard<std::mutex> lock(a->mutex_);
    target_ = a->forward_.load();
    if (target_ != nullptr) {
      ++a->busy_;
      tlsDelivering.push_back(a);
    }
  }
  ~Delivery() {
    // Without a target nothing was counted or pushed, so there is nothing to undo.
    if (target_ == nullptr) return;
    // Deliveries nested on one thread end in reverse order, so the last entry is this one.
    tlsDelivering.pop_back();
    std::lock_guard<std::mutex> lock(adapter_->mutex_);
    if (--adapter_->busy_ == 0) adapter_->idle_.notify_all();
  }
  ISdkListener* target() const { return target_; }

private:
  SdkListenerAdapter* adapter_;
  ISdkListener* target_ = nullptr;
};

SdkListenerAdapter::SdkListenerAdapter() = default;
SdkListenerAdapter::~SdkListenerAdapter() = default;

// Setting a new target returns at once; setting null also waits for deliveries under way. For a
// thread that is not delivering, own is 0 and the wait lasts until busy_ is 0, which the last
// Delivery to end signals. The wait releases the mutex, without which no Delivery could finish.
void SdkListenerAdapter::setForward(ISdkListener* target) {
  std::unique_lock<std::mutex> lock(mutex_);
  forward_.exchange(target);
  if (target != nullptr) return;
  int own = 0;
  for (const auto* a : tlsDelivering) own += a == this ? 1 : 0;
  idle_.wait(lock, [&] { return busy_ <= own; });
}

// Building a string_view from a null pointer is undefined, so null becomes an empty view. The view
// borrows the SDK's text and holds only as long as that text does.
static std::string_view view(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// The pattern for the events below: the Delivery object lives to the end of the function, so the
// listener counts as busy for the whole call, and the call itself runs without the adapter's
// mutex.
void SdkListenerAdapter::onMultiServerReconnect(int idcId, const char* text, int a, int b, int c) {
  Delivery d(this);
  if (d.target()) d.target()->onMultiServerReconnect(idcId, view(text), a, b, c);
}

void SdkListenerAdapter::onMultiServerDisconnected(int idcId, const char* text, int a, int b) {
  Delivery d(this);
  if (d.target()) d.target()->onMultiServerDisconnected(idcId, view(text), a, b);
}

void SdkListenerAdapter::onMultiServerAllConnected(int idcId, const char* text) {
  Delivery d(this);
  if (d.target()) d.target()->onMultiServerAllConnected(idcId, view(text));
}

void SdkListenerAdapter::onMultiServerReconnected(int idcId, const char* text, int a) {
  Delivery d(this);
  if (d.target()) d.target()->onMultiServerReconnected(idcId, view(text), a);
}

void SdkListenerAdapter::onMultiServerError(int idcId, const char* text, const char* deviceKey, int code) {
  Delivery d(this);
  if (d.target()) d.target()->onMultiServerError(idcId, view(text), view(deviceKey), code);
}

void SdkListenerAdapter::onMultiServerControlSuccess(int idcId, const char* text, int a, const char* const* keys,
                                                     int count) {
  // An event without keys is dropped before a delivery is counted; the listener does not hear of
  // it.
  if (count < 1 || keys == nullptr) return;
  Delivery d(this);
  if (!d.target()) return;
  std::vector<std::string> copies;
  copies.reserve(static_cast<size_t>(count));
  // A null entry becomes an empty string instead of being skipped, so positions and count stay as
  // the SDK reported them.
  for (int i = 0; i < count; ++i) copies.emplace_back(keys[i] ? keys[i] : "");
  d.target()->onMultiServerControlSuccess(idcId, view(text), a, copies);
}

void SdkListenerAdapter::onMultiServerQueryResult(int idcId, const char* text, int a, const char* result) {
  Delivery d(this);
  if (d.target()) d.target()->onMultiServerQueryResult(idcId, view(text), a, view(result));
}

void SdkListenerAdapter::onMultiServerFallback(int idcId, const char* text, int a) {
  Delivery d(this);
  if (d.target()) d.target()->onMultiServerFallback(idcId, view(text), a);
}

void SdkListenerAdapter::onMultiServerInputResult(int idcId, int a, const char* text, int b, int c, int d2) {
  Delivery d(this);
  if (d.target()) d.target()->onMultiServerInputResult(idcId, a, view(text), b, c, d2);
}

// ---- bridge ----

std::unique_ptr<ISdkBridge> createSdkBridge() { return std::make_unique<RealSdkBridge>(); }

RealSdkBridge::RealSdkBridge() : adapter_(std::make_unique<SdkListenerAdapter>()) {
  manager_ = new SWCoreSDKManage(adapter_.get());
}

// The order matters. Detaching first means no listener is called while the manager stops; the
// manager goes next, because it still holds the adapter's address; the adapter goes last.
RealSdkBridge::~RealSdkBridge() {
  adapter_->setForward(nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (manager_ != nullptr) {
      manager_->stopAllDevices();
      delete manager_;
      manager_ = nullptr;
    }
  }
  adapter_.reset();
}

// Everything except Stop counts as play.
int RealSdkBridge::toSdkPlay(PlayType type) { return type == PlayType::Stop ? 0 : 1; }

// Passing null can block until running deliveries have ended, so do not hold a lock that a
// listener needs.
void RealSdkBridge::setListener(ISdkListener* listener) { adapter_->setForward(listener); }

void RealSdkBridge::setIdcId(int idcId) {
  idcId_ = idcId;
  manager_->setIdcId(idcId);
}

int RealSdkBridge::setMultiServerAddr(std::string_view addr) {
  // A view need not end in NUL, but the manager gets a bare pointer, so a terminated copy is made.
  const std::string text(addr);
  return manager_->setMultiServerAddr(text.c_str(), 3);
}

int RealSdkBridge::stopAllDevices() { return manager_->stopAllDevices(); }

// Returns the number of records and hands the array over through out; an empty list gives 0 and
// null. The caller gives the array to destroySdkParams().
int RealSdkBridge::buildSdkParams(const std::vector<DeviceParams>& params, SWManageParams** out) {
  *out = nullptr;
  if (params.empty()) return 0;
  const auto& table = levelTable();
  const int count = static_cast<int>(params.size());
  // The trailing parentheses value-initialise the records instead of leaving plain fields with
  // indeterminate contents.
  auto* records = new SWManageParams[params.size()]();
  for (int i = 0; i < count; ++i) {
    const DeviceParams& p = params[static_cast<size_t>(i)];
    SWManageParams& r = records[i];
    r.padCode = s_dup_str(p.padCode.c_str());
    r.masterWidth = p.masterWidth;
    r.masterHeight = p.masterHeight;
    r.connCtrlType = static_cast<int32_t>(p.connCtrlType);
    InitParams& in = r.init;
    in.value1 = 1;
    in.value2 = 2;
    in.value3 = 0;
    in.value4 = 4;
    in.levelCount = 4;
    in.flag1 = true;
    in.flag2 = false;
    in.flag3 = false;
    in.flag4 = true;
    // The single level is the table's last entry, level 4 at 64 kbps, while levels below receives
    // all four.
    in.videoLevel = table[3];
    in.levels = new VideoLevel[4];
    for (int l = 0; l < 4; ++l) in.levels[l] = table[static_cast<size_t>(l)];
    in.listener = adapter_.get();
    // The phone's keyboard mode counts only when useKeyboardMode is set: mode 3 with the switch
    // off still gives 1.
    in.keyboardMode = p.useKeyboardMode ? p.keyboardMode : 1;
    in.initOption = p.initOption;
    in.value5 = 0;
    CoreControlInfo& c = in.control;
    c.controlType = 1;
    c.controlToken = s_dup_str("");
    c.keyOrder = s_dup_str("6,1,4,2,5");
    c.option1 = 0;
    c.option2 = 0;
    c.option3 = 0;
    c.option4 = 1;
    c.serverToken.token = s_dup_str("");
    c.serverToken.tokenType = s_dup_str("");
    c.serverToken.server = s_dup_str("");
    c.serverToken.extra = s_dup_str("");
    CoreCustomInfo& cu = c.custom;
    cu.padCode = s_dup_str(p.padCode.c_str());
    cu.sessionId = s_dup_str(p.sessionId.c_str());
    // These point straight at kEmpty, the same pointer s_dup_str() returns for an empty text.
    cu.text1 = cu.text2 = cu.text3 = cu.text4 = cu.text5 = kEmpty;
    CoreTrackInfo& t = c.track;
    t.platform = s_dup_str("pc");
    t.system = s_dup_str("android");
    t.business = s_dup_str("VideoStreaming");
    t.value = 0;
    t.extra1 = t.extra2 = t.extra3 = t.extra4 = kEmpty;
  }
  *out = records;
  return count;
}

void RealSdkBridge::destroySdkParams(SWManageParams* records, int count) {
  // addDevices() comes here with null after an empty list.
  if (records == nullptr) return;
  for (int i = 0; i < count; ++i) {
    s_release_str(records[i].padCode);
    records[i].padCode = nullptr;
  }
  delete[] records;
}

// An empty list does not reach the manager and gives -1000. Otherwise the manager's own result is
// returned once the record array has been deleted.
int RealSdkBridge::addDevices(const std::vector<DeviceParams>& params) {
  SWManageParams* records = nullptr;
  const int count = buildSdkParams(params, &records);
  if (count < 1 || records == nullptr) {
    destroySdkParams(records, count);
    return -1000;
  }
  const int r = manager_->addDevices(records, count);
  destroySdkParams(records, count);
  return r;
}

int RealSdkBridge::removeDevices(std::span<const std::string> keys, ConnCtrlType type) {
  // The pointers refer to the caller's strings, so keys must stay unchanged until the manager
  // returns.
  auto texts = keyTexts(keys);
  return manager_->removeDevices(texts.data(), static_cast<int>(texts.size()), static_cast<int>(type));
}

int RealSdkBridge::queryDevices() { return manager_->queryDevices(); }

void RealSdkBridge::setDelayControl(int value) { manager_->setDelayControl(value); }

// Splits the points into three parallel arrays, where index i in each belongs to the same touch
// point.
int RealSdkBridge::sendTouchEvent(TouchAction action, std::span<const TouchPoint> points, int width, int height,
                                  int rotation) {
  std::vector<int> xs;
  std::vector<int> ys;
  std::vector<float> ps;
  xs.reserve(points.size());
  ys.reserve(points.size());
  ps.reserve(points.size());
  for (const auto& p : points) {
    xs.push_back(p.x);
    ys.push_back(p.y);
    ps.push_back(p.pressure);
  }
  return manager_->sendTouchEventByPhysical(static_cast<int>(action), static_cast<int>(points.size()), xs.data(),
                                            ys.data(), ps.data(), width, height, rotation);
}

int RealSdkBridge::sendKeyEvent(int action, int keyCode) { return manager_->sendKeyevent(action, keyCode); }

// The text goes down without a copy or a terminator, so its length goes with it.
int RealSdkBridge::sendInputString(std::string_view text) {
  return manager_->sendInputstring(text.data(), static_cast<int>(text.size()));
}

int RealSdkBridge::sendClipperEvent(std::string_view text, bool flag) {
  return manager_->sendClipperevent(text.data(), static_cast<int>(text.size()), flag);
}

// Keys and texts are paired by position, so their counts must match: two keys with one text give
// -1, as does an empty list.
int RealSdkBridge::sendClipperSequence(std::span<const std::string> keys, std::span<const std::string> texts) {
  if (keys.size() != texts.size() || keys.empty()) return -1;
  auto k = keyTexts(keys);
  auto t = keyTexts(texts);
  return manager_->sendInputClipperSeq(k.data(), static_cast<int>(k.size()), t.data(), static_cast<int>(t.size()));
}

// Goes through all keys even after a failure and returns the first one. Empty keys are skipped
// without an error; a phone unknown to the manager counts as -1. If the first is unknown and the
// second fails with -7, the result is -1.
int RealSdkBridge::configureKeyboard(std::span<const std::string> keys, int a, int b) {
  int result = 0;
  for (const auto& key : keys) {
    if (key.empty()) continue;
    SWCoreSDK* sdk = manager_->getSdkbyPadcode(key.c_str());
    if (sdk == nullptr) {
      if (result == 0) result = -1;
      continue;
    }
    const int r = sdk->setKeyboardParams(a, b);
    if (r != 0 && result == 0) result = r;
  }
  return result;
}

int RealSdkBridge::sendInputLocation(float v1, float v2, float v3, float v4, float v5, float v6, float v7, float v8,
                                     std::string_view text) {
  // The text is passed without a length, so it needs a terminated copy.
  const std::string copy(text);
  return manager_->sendInputlocation(v1, v2, v3, v4, v5, v6, v7, v8, copy.c_str());
}

int RealSdkBridge::sendAccelerometer(float x, float y, float z) { return manager_->sendAccelerometer(x, y, z); }

int RealSdkBridge::sendPicture(const char* data, int length) {
  if (data == nullptr || length <= 0) return -1;
  return manager_->sendPicture(data, length);
}

int RealSdkBridge::sendVideo(int kind, const char* data, int length) {
  // Kinds 0 to 3 are accepted; another kind, null data or a length below 1 gives -1 without
  // reaching the manager.
  if (data == nullptr || length <= 0 || kind < 0 || kind > 3) return -1;
  return manager_->sendVideo(kind, data, length);
}

int RealSdkBridge::controlPlay(std::span<const std::string> keys, PlayType type) {
  auto texts = keyTexts(keys);
  return manager_->controlPlay(texts.data(), static_cast<int>(texts.size()), toSdkPlay(type));
}

int RealSdkBridge::setDevicesVideoLevel(std::span<const std::string> keys, int level) {
  auto texts = keyTexts(keys);
  return manager_->setDevicesVideoLevel(texts.data(), static_cast<int>(texts.size()), level);
}

}  // namespace fleet_control
