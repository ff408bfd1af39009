// Test support for objects a library makes once per process (a collector, a factory pool): a
// case that needs its own runs its body in a process of its own, so that the program passes run
// whole, shuffled or twice.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace test_support {

// Runs body and writes its failures to stderr, which the death-test check shows when the process
// fails (a death test's child passes no test events on). 1 when anything failed.
inline int RunShowingFailures(const std::function<void()>& body) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter capture(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    body();
  }
  int failed = 0;
  for (int i = 0; i < results.size(); ++i) {
    const ::testing::TestPartResult& r = results.GetTestPartResult(i);
    if (!r.failed()) continue;
    ++failed;
    std::fprintf(stderr, "%s:%d: %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.message());
  }
  return failed ? 1 : 0;
}

// Runs body in a fresh run of this program (a death test of the "threadsafe" style, which does
// not fork a process whose threads run) and fails the case when anything in it failed, its
// failures shown with the case. beforeExit, when given, runs in that process after body, before
// it exits (what the fixture's TearDown would do there).
inline void InOwnProcess(const std::function<void()>& body, const std::function<void()>& beforeExit = nullptr) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int failed = RunShowingFailures(body);
        if (beforeExit) beforeExit();
        std::exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace test_support
