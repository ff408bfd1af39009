// Plain-function interface: an opaque handle over the shared probe object, and the adapter that
// turns a plain callback into a result notice.
#include <new>

#include "route_probe/route_probe.h"

namespace route_probe_interface {

// Hands the callback the user pointer kept here, so the integer copy that OnMtrResult receives is
// ignored. callback_ is not null, because StartMtrTest builds this object only when a callback was
// given.
class CMtrNotice : public IMtrResultNotic {
 public:
  CMtrNotice(MtrResultCallback callback, void* user) : callback_(callback), user_(user) {}
  void OnMtrResult(int testId, bool finished, const MtrHopInfo* hops, uint32_t count,
                   uint64_t /*user*/) override {
    try {
      callback_(testId, finished, hops, count, user_);
    } catch (...) {
      // the host's callback must not end the test
    }
  }

 private:
  MtrResultCallback callback_;
  void* user_;
};

}  // namespace route_probe_interface

namespace {

struct ProbeHandle {
  std::shared_ptr<route_probe_interface::IRouteProbeInterface> probe;
};

}  // namespace

extern "C" {

void* CreateRouteProbe() {
  // With nothrow, a failed allocation becomes a null handle instead of an exception crossing the C
  // boundary.
  auto* handle = new (std::nothrow) ProbeHandle;
  if (handle == nullptr) return nullptr;
  handle->probe = route_probe_interface::IRouteProbeInterface::CreateRouteProbe();
  if (!handle->probe) {
    delete handle;
    return nullptr;
  }
  return handle;
}

int StartMtrTest(void* handle, const char* target, MtrResultCallback callback, int cycles,
                 void* user) {
  auto* h = static_cast<ProbeHandle*>(handle);
  if (h == nullptr || !h->probe) return -1;
  // Stays empty without a callback; the test still runs and Notify skips the delivery.
  std::shared_ptr<route_probe_interface::IMtrResultNotic> notice;
  if (callback != nullptr) {
    try {
      // Only the pointer is stored, so what user points to must live until the test's last
      // callback has returned.
      notice = std::make_shared<route_probe_interface::CMtrNotice>(callback, user);
    } catch (...) {
      return -1;
    }
  }
  return h->probe->StartMtrTest(target, notice, cycles,
                                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)));
}

void InterruptMtrTest(void* handle, int testId) {
  auto* h = static_cast<ProbeHandle*>(handle);
  if (h == nullptr || !h->probe) return;
  h->probe->InterruptMtrTest(testId);
}

void ReleaseRouteProbe(void* handle) {
  auto* h = static_cast<ProbeHandle*>(handle);
  if (h == nullptr) return;
  // Stops every test before the handle goes. Each worker is joined, except one that is itself
  // making this call from its callback.
  if (h->probe) h->probe->Release();
  h->probe.reset();
  delete h;
}

}  // extern "C"
