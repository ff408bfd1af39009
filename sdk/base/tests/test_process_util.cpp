// Thread ids and names, processor and thread counts, the clock and unique identifiers.

// GCC 12 with AddressSanitizer warns that std::function inside <regex> may be used uninitialized:
// a known false positive of that compiler, silenced for this file only.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "base/process_util.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <regex>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// Holds the process helpers to what the kernel and libc report: thread ids against gettid, names
// against pthread_getname_np, the processor count against sysconf, the process id against getpid.
// Tests that start threads share locals by reference, guard them with a mutex where workers touch
// them, and join before those locals go away. The identifier tests cover the random UUID form and
// the fallback form, whose random source is passed in as a function pointer so that its success or
// failure can be chosen.
TEST(ProcessUtil, TidIsStablePerThreadAndDistinctAcrossThreads) {
  long mine = base::GetTid();
  EXPECT_EQ(mine, base::GetTid());
  EXPECT_EQ(mine, static_cast<long>(syscall(SYS_gettid)));
  std::set<long> ids{mine};
  std::mutex m;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      long a = base::GetTid();
      EXPECT_EQ(a, base::GetTid());
      EXPECT_EQ(a, static_cast<long>(syscall(SYS_gettid)));
      std::lock_guard<std::mutex> lock(m);
      ids.insert(a);
    });
  for (auto& t : threads) t.join();
  // The test thread's own id plus four workers; the joins above make it fine to read the set
  // without the lock.
  EXPECT_EQ(ids.size(), 5u);
}

std::string ThreadName() {
  // Linux thread names take at most 16 bytes with the terminator, so nothing is cut here, and the
  // zeroed buffer reads as an empty name if the call fails.
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof(buf));
  return buf;
}

TEST(ProcessUtil, SetThreadName) {
  struct Case {
    const char* name;
    const char* input;
    bool result;
    const char* expected;  // nullptr: name unchanged
  };
  // The last row has 2 + 5 * 3 = 17 bytes. A cut at 15 would split the fifth character, so four
  // are kept and the name ends at 2 + 4 * 3 = 14 bytes.
  const Case cases[] = {
      {"null", nullptr, false, nullptr},
      {"empty", "", false, nullptr},
      {"byte-order mark only", "\xEF\xBB\xBF", false, nullptr},
      {"plain", "decode", true, "decode"},
      {"byte-order mark dropped", "\xEF\xBB\xBF" "render", true, "render"},
      {"cut to 15 bytes", "websocket-service-thread", true, "websocket-servi"},
      // 3-byte characters: 15 bytes hold exactly five
      {"cut at a character boundary", "\xE6\x95\xB0\xE6\x8D\xAE\xE7\xBA\xBF\xE7\xA8\x8B\xE5\x90\x8D\xE5\xAD\x97", true,
       "\xE6\x95\xB0\xE6\x8D\xAE\xE7\xBA\xBF\xE7\xA8\x8B\xE5\x90\x8D"},
      {"cut inside a character", "ab\xE6\x95\xB0\xE6\x8D\xAE\xE7\xBA\xBF\xE7\xA8\x8B\xE5\x90\x8D", true,
       "ab\xE6\x95\xB0\xE6\x8D\xAE\xE7\xBA\xBF\xE7\xA8\x8B"},
  };
  for (const Case& c : cases) {
    std::thread t([&c] {
      // A known starting name makes a rejected input visible: the name must still be "before"
      // afterwards. A new thread per row keeps names from carrying over.
      pthread_setname_np(pthread_self(), "before");
      EXPECT_EQ(base::SetThreadName(c.input), c.result) << c.name;
      EXPECT_EQ(ThreadName(), c.expected ? c.expected : "before") << c.name;
    });
    t.join();
  }
}

TEST(ProcessUtil, CountsAndClock) {
  EXPECT_EQ(base::GetCpuCount(), static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
  int64_t a = base::GetClockTimeMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  int64_t b = base::GetClockTimeMs();
  // The upper bound is wide enough for a busy machine, yet catches a wrong unit: 30 ms counted in
  // microseconds would be 30000.
  EXPECT_GE(b - a, 30);
  EXPECT_LT(b - a, 5000);
}

TEST(ProcessUtil, ThreadCountFollowsThreads) {
  std::thread([] {}).join();  // helper threads a runtime starts with the first thread exist now
  uint32_t before = base::GetThreadCount();
  ASSERT_GE(before, 1u);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      std::unique_lock<std::mutex> lock(m);
      // The predicate covers spurious wakeups and a worker that gets here only after the notify,
      // which then returns without sleeping.
      cv.wait(lock, [&] { return release; });
    });
  // The workers cannot finish until release is set, so they are still counted even if some have
  // not reached the wait.
  EXPECT_EQ(base::GetThreadCount(), before + 3);
  {
    // Setting the flag under the mutex keeps a worker from testing it, missing the notify and then
    // sleeping for good.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
}

TEST(UniqueSeq, RandomUuidForm) {
  // The third group must start with the version digit 4, the fourth with 8, 9, a or b, whose top
  // two bits are 10.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string s = base::MakeUniqueSeq();
    ASSERT_TRUE(std::regex_match(s, uuid)) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(UniqueSeq, UuidTextFromBytes) {
  const uint8_t zeros[16] = {};
  // Zero input shows the version and variant bits being set; the 0xFF input below shows the bits
  // beside them being cleared, giving 4f and bf.
  EXPECT_EQ(base::detail::FormatUuidV4(zeros), "00000000-0000-4000-8000-000000000000");
  uint8_t ones[16];
  for (auto& b : ones) b = 0xFF;
  EXPECT_EQ(base::detail::FormatUuidV4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

int FailingRandom(uint8_t*, size_t) { return -1; }
int CountingRandom(uint8_t* out, size_t len) {
  // Multiples of 17 print as doubled hex digits, 00, 11, 22 up to ff for i = 15, so a wrong byte
  // order shows at once.
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<uint8_t>(i * 17);
  return 0;
}

// Splits "a-b-c-rest" at its first three hyphens.
std::vector<std::string> Parts(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dash = s.find('-', start);
    out.push_back(s.substr(start, dash - start));
    start = dash + 1;
  }
  // The remainder stays whole, since "random-unavailable" has a hyphen of its own. The input must
  // hold at least three hyphens.
  out.push_back(s.substr(start));
  return out;
}

TEST(UniqueSeq, FallbackForm) {
  int64_t before = base::GetClockTimeMs();
  std::string a = base::detail::MakeFallbackSeq(&CountingRandom);
  std::string b = base::detail::MakeFallbackSeq(&FailingRandom);
  auto pa = Parts(a), pb = Parts(b);
  // The first field is the clock in hexadecimal milliseconds, so it cannot lie before the reading
  // taken above.
  EXPECT_GE(std::stoll(pa[0], nullptr, 16), before);
  char pid[16];
  snprintf(pid, sizeof(pid), "%x", static_cast<unsigned>(getpid()));
  EXPECT_EQ(pa[1], pid);
  // the counter goes up by one per fallback identifier
  EXPECT_EQ(std::stoull(pb[2], nullptr, 16), std::stoull(pa[2], nullptr, 16) + 1);
  EXPECT_EQ(pa[3], "00112233445566778899aabbccddeeff");
  EXPECT_EQ(pb[3], "random-unavailable");
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]{32}"))) << a;
}

TEST(UniqueSeq, ConcurrentFallbacksDiffer) {
  std::vector<std::string> all;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        // Made outside the lock so that calls really overlap. With no random part and many calls
        // in one millisecond, the counter has to tell them apart.
        std::string s = base::detail::MakeFallbackSeq(&FailingRandom);
        std::lock_guard<std::mutex> lock(m);
        all.push_back(s);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 1000u);
}

} // namespace
