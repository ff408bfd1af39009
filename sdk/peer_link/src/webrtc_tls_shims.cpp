// Debian's static WebRTC library was built without -fPIC for two tiny translation units that keep
// a thread-local "current" pointer (the running task queue and the yield policy); their
// local-exec TLS relocations cannot go into a shared library. These definitions take their place
// (the linker then never pulls the two archive members) with the same behaviour.

#include <api/task_queue/task_queue_base.h>
#include <rtc_base/synchronization/yield_policy.h>

namespace webrtc {
namespace {
thread_local TaskQueueBase* g_currentTaskQueue = nullptr;
}  // namespace

TaskQueueBase* TaskQueueBase::Current() {
    return g_currentTaskQueue;
}

TaskQueueBase::CurrentTaskQueueSetter::CurrentTaskQueueSetter(TaskQueueBase* task_queue)
    : previous_(g_currentTaskQueue) {
    g_currentTaskQueue = task_queue;
}

TaskQueueBase::CurrentTaskQueueSetter::~CurrentTaskQueueSetter() {
    g_currentTaskQueue = previous_;
}
}  // namespace webrtc

namespace rtc {
namespace {
thread_local YieldInterface* g_currentYieldPolicy = nullptr;
}  // namespace

ScopedYieldPolicy::ScopedYieldPolicy(YieldInterface* policy) : previous_(g_currentYieldPolicy) {
    g_currentYieldPolicy = policy;
}

ScopedYieldPolicy::~ScopedYieldPolicy() {
    g_currentYieldPolicy = previous_;
}

void ScopedYieldPolicy::YieldExecution() {
    if (YieldInterface* policy = g_currentYieldPolicy) policy->YieldExecution();
}
}  // namespace rtc

