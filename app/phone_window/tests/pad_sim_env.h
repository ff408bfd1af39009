// A test program's stand-in service with its wss:// stream node and the kit started headless on
// the resources of UI_TEST_RES: started before the program's first test, and after its last the
// sessions' teardown waited for, the kit shut down and the service stopped.
#pragma once

#include <gtest/gtest.h>

#include "pad_sim_run.h"

namespace pad_sim {

class HeadlessStackEnv : public ::testing::Environment {
 public:
  // prefix names the run's folder; stack is the test program's pointer to the started stack.
  HeadlessStackEnv(const char* prefix, Stack*& stack) : prefix_(prefix), stack_(stack) {}
  void SetUp() override {
    stack_ = new Stack();
    ASSERT_TRUE(stack_->Start(prefix_)) << stack_->error;
    ui::GlobalManager::SetBackend(ui::BackendType::kHeadless);
    ui::GlobalManager::Startup(L"" UI_TEST_RES, nullptr, false);
  }
  void TearDown() override {
    PadControl::WaitTeardown();
    ui::GlobalManager::Shutdown();
    if (stack_) stack_->Stop();
  }

 private:
  const char* prefix_;
  Stack*& stack_;
};

}  // namespace pad_sim
