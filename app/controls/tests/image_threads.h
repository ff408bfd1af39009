#pragma once
// The image download threads (ids 5 and 6) that a test starts itself.

#include "nbase/framework_thread.h"
#include "nbase/thread_manager.h"

namespace controls_test {

class ImageThread : public nbase::FrameworkThread {
 public:
  explicit ImageThread(int id) : FrameworkThread("httpimage"), id_(id) {}

 protected:
  void Init() override { nbase::ThreadManager::RegisterThread(id_); }
  void Cleanup() override { nbase::ThreadManager::UnregisterThread(); }

 private:
  int id_;
};

}  // namespace controls_test
