// Logger: line layout, threshold, file naming and rotation (with a fake wall clock), buffering,
// clean-up of old files, and concurrent writers.

// GCC 12 with AddressSanitizer warns that std::function inside <regex> may be used uninitialized:
// a known false positive of that compiler, silenced for this file only.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "r5_log.h"
#include "base/process_util.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using base::CR5Log;
using base_test::FileNames;
using base_test::ReadFile;
using base_test::ReadLines;
using base_test::TempDir;

namespace {

// 2026-03-01 12:00:00 UTC; the tests read the date back through localtime, as the logger does.
std::atomic<int64_t> g_now{1772366400};
// The function takes no arguments, so the time it reports has to sit in a global that the tests
// can move.
int64_t FakeClock() { return g_now.load(); }

// Goes through local time, so the expected names follow the time zone of the machine running the
// tests.
std::string LocalDate(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  tm local{};
  localtime_r(&tt, &local);
  char buf[16];
  strftime(buf, sizeof(buf), "%Y-%m-%d", &local);
  return buf;
}

// The expected name is prefix, process id, local date and index, joined by underscores. An empty
// prefix still leaves the leading underscore.
std::string FileName(const std::string& prefix, int64_t t, int index) {
  return prefix + "_" + std::to_string(getpid()) + "_" + LocalDate(t) + "_" + std::to_string(index) + ".log";
}

// Gives each test a new folder and a logger of its own that runs on the fake clock. dir_ is
// declared before log_, so the fixture lets go of the logger before the folder is removed.
class LogTest : public testing::Test {
protected:
  void SetUp() override {
    // The clock is shared by the whole program and RotatesByDateDeadline moves it, so each test
    // sets it back.
    g_now = 1772366400;
    log_ = std::make_shared<CR5Log>(&FakeClock);
    ASSERT_EQ(log_->SetLogPath(dir_.path().c_str()), 0);
  }
  int Write(int level, const char* text) {
    long tid = 4711;
    // Passing text as an argument of "%s" keeps percent signs in it from being read as format
    // directives.
    return log_->Log(&level, &tid, "%s", text);
  }
  // Returns "" as long as the logger has no file open, which several tests use to show that
  // nothing was opened.
  std::string CurrentPath() {
    std::string p;
    log_->GetLogFilePath(p);
    return p;
  }
  TempDir dir_;
  std::shared_ptr<CR5Log> log_;
};

TEST_F(LogTest, OrdinaryLineLayout) {
  int level = base::LOG_LEVEL_INFO;
  long tid = 10244;
  ASSERT_EQ(log_->Log(&level, &tid, "[HTTP_CLIENT]connect %s:%d", "host", 443), 0);
  auto lines = ReadLines(CurrentPath());
  ASSERT_EQ(lines.size(), 1u);
  // The time is checked by shape alone; the level letter, thread id and formatted message must
  // match exactly, and regex_match allows nothing before or after them.
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]\[I\]\[10244\]\[HTTP_CLIENT\]connect host:443)")))
      << lines[0];
}

TEST_F(LogTest, LevelLetters) {
  // The values 30 and 81 lie between or above the named steps and must show as R, not as the
  // nearest level.
  const std::pair<int, char> cases[] = {{0, 'D'}, {20, 'I'}, {40, 'W'}, {60, 'E'}, {80, 'F'}, {30, 'R'}, {81, 'R'}};
  for (auto [level, letter] : cases) ASSERT_EQ(Write(level, "x"), 0);
  auto lines = ReadLines(CurrentPath());
  ASSERT_EQ(lines.size(), std::size(cases));
  // The time in brackets takes 25 characters, 23 for the date and time down to milliseconds plus
  // the two brackets, so the level's bracket starts at index 25.
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].substr(25, 3), std::string("[") + cases[i].second + "]") << lines[i];
}

// A threshold between two steps falls to the lower one: 79 acts as 60, so level 59 is dropped and
// 60 is written. Anything under 20 acts as 0.
TEST_F(LogTest, ThresholdSnapsDownAndDropsLinesBelow) {
  struct Case {
    uint32_t set;
    int dropped, written;
  };
  // The snapped threshold drops the level just under it and writes the level at it.
  const Case cases[] = {{85, 79, 80}, {80, 79, 80}, {79, 59, 60}, {59, 39, 40}, {39, 19, 20}, {19, -1, 0}};
  int expectedLines = 0;
  for (const Case& c : cases) {
    log_->SetLevel(c.set);
    // A dropped line also returns 0, so the return value cannot tell the two cases apart; the line
    // count and texts after the loop do.
    EXPECT_EQ(Write(c.dropped, "dropped"), 0) << c.set;
    EXPECT_EQ(Write(c.written, "written"), 0) << c.set;
    ++expectedLines;
  }
  auto lines = ReadLines(CurrentPath());
  EXPECT_EQ(static_cast<int>(lines.size()), expectedLines);
  for (const auto& l : lines) EXPECT_NE(l.find("written"), std::string::npos) << l;
}

// The file is opened by the first line that passes the threshold, so a quiet logger leaves the
// folder empty.
TEST_F(LogTest, LineBelowThresholdOpensNoFile) {
  log_->SetLevel(20);
  EXPECT_EQ(Write(0, "quiet"), 0);
  EXPECT_EQ(CurrentPath(), "");
  EXPECT_TRUE(FileNames(dir_.path()).empty());
  EXPECT_EQ(Write(30, "loud"), 0);
  EXPECT_EQ(ReadLines(CurrentPath()).at(0).substr(25, 3), "[R]");
}

TEST_F(LogTest, BadArgumentsAndSettings) {
  int level = 20;
  long tid = 1;
  EXPECT_EQ(log_->Log(&level, &tid, nullptr), -1);
  EXPECT_EQ(log_->Log(nullptr, &tid, "x"), -1);
  EXPECT_EQ(log_->LogWithTag(&level, "T", nullptr), -1);
  EXPECT_EQ(CurrentPath(), "");

  // The limit is 260 bytes: 261 is refused and 260 accepted.
  std::string tooLong(261, 'a');
  std::string longest(260, 'b');
  EXPECT_EQ(log_->SetLogPath(nullptr), -1);
  EXPECT_EQ(log_->SetLogPath(tooLong.c_str()), -1);
  EXPECT_EQ(log_->SetLogName(nullptr), -1);
  EXPECT_EQ(log_->SetLogName(tooLong.c_str()), -1);
  EXPECT_EQ(log_->SetLogName(longest.c_str()), 0);
  std::string folder;
  log_->GetLogPath(folder);
  EXPECT_EQ(folder, dir_.path());  // the rejected value left the old one
}

TEST_F(LogTest, FileNameAndPath) {
  log_->SetLogName("sdk");
  EXPECT_EQ(CurrentPath(), "");
  ASSERT_EQ(Write(20, "a"), 0);
  EXPECT_EQ(CurrentPath(), dir_.path() + "/" + FileName("sdk", g_now, 0));
  log_->SetLogName("");
  // A new prefix takes effect with the next file, so one is opened here. No file with the empty
  // prefix exists yet for this date, hence index 0.
  log_->OpenNewFile();
  EXPECT_EQ(CurrentPath(), dir_.path() + "/" + FileName("", g_now, 0));
}

TEST_F(LogTest, FirstFreeIndexIsUsed) {
  // These names carry this process's id and the fake date, so they collide with the names the
  // logger tries first; it must move on to index 2 and leave the existing content alone.
  base_test::WriteFile(dir_ / FileName("p", g_now, 0), "old\n");
  base_test::WriteFile(dir_ / FileName("p", g_now, 1), "old\n");
  log_->SetLogName("p");
  ASSERT_EQ(Write(20, "new"), 0);
  EXPECT_EQ(CurrentPath(), dir_ / FileName("p", g_now, 2));
  EXPECT_EQ(ReadFile(dir_ / FileName("p", g_now, 0)), "old\n");
}

TEST_F(LogTest, RotatesByLineCount) {
  log_->SetMaxLines(3);
  // Seven lines at three per file fill indexes 0 and 1 and leave line6 alone in index 2.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Write(20, ("line" + std::to_string(i)).c_str()), 0);
  EXPECT_EQ(ReadLines(dir_ / FileName("", g_now, 0)).size(), 3u);
  EXPECT_EQ(ReadLines(dir_ / FileName("", g_now, 1)).size(), 3u);
  auto last = ReadLines(dir_ / FileName("", g_now, 2));
  ASSERT_EQ(last.size(), 1u);
  EXPECT_NE(last[0].find("line6"), std::string::npos);

  log_->SetMaxLines(0);  // back to 1,000,000
  for (int i = 0; i < 10; ++i) Write(20, "more");
  // One line was already there and ten more follow, which the earlier limit of 3 would have split
  // over several files.
  EXPECT_EQ(ReadLines(dir_ / FileName("", g_now, 2)).size(), 11u);
}

TEST_F(LogTest, RotatesByDateDeadline) {
  int64_t start = g_now;
  log_->SetMaxLines(3);
  Write(20, "a");
  Write(20, "b");
  Write(20, "c");
  Write(20, "d");  // index 1 of the same date
  EXPECT_EQ(CurrentPath(), dir_ / FileName("", start, 1));
  // One second short of the deadline. The file now holds d and e, below the limit of 3, so the
  // line count cannot cause a rotation here.
  g_now = start + 86399;
  Write(20, "e");
  EXPECT_EQ(CurrentPath(), dir_ / FileName("", start, 1));
  g_now = start + 86400;  // 24 hours after the date was taken: new date, index 0
  // f would still fit as the third line, so the new file comes from the date alone.
  Write(20, "f");
  EXPECT_EQ(CurrentPath(), dir_ / FileName("", start + 86400, 0));
  EXPECT_NE(LocalDate(start), LocalDate(start + 86400));
}

TEST_F(LogTest, BufferOnlyForFilesOpenedAfterIt) {
  // The size has to be set before the first line, since that line opens the file.
  log_->SetBufferSize(4096);
  Write(20, "buffered");
  std::string first = CurrentPath();
  EXPECT_EQ(ReadFile(first), "");  // still in the buffer
  log_->Flush();
  EXPECT_NE(ReadFile(first).find("buffered"), std::string::npos);

  log_->Close();  // frees the buffer: the next file is unbuffered
  Write(20, "direct");
  std::string second = CurrentPath();
  // The first file still occupies its index, so opening again after Close takes the next one.
  EXPECT_NE(second, first);
  EXPECT_NE(ReadFile(second).find("direct"), std::string::npos);

  log_->SetBufferSize(4096);  // ignored while a file is open
  Write(20, "still direct");
  EXPECT_NE(ReadFile(second).find("still direct"), std::string::npos);
}

// Tagged lines carry a 13-digit number in place of the date and time, and no thread id. A null tag
// leaves out its brackets altogether.
TEST_F(LogTest, TaggedLineLayout) {
  int level = base::LOG_LEVEL_INFO;
  ASSERT_EQ(log_->LogWithTag(&level, nullptr, "plain %d", 1), 0);
  ASSERT_EQ(log_->LogWithTag(&level, "TAG", "tagged"), 0);
  // A tag this long has to come out whole, so a fixed line buffer of ordinary size would not do.
  std::string longTag(2000, 't');
  ASSERT_EQ(log_->LogWithTag(&level, longTag.c_str(), "end"), 0);
  auto lines = ReadLines(CurrentPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("[" + longTag + "]end"), std::string::npos);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d{13}\]\[I\]plain 1)"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[\d{13}\]\[I\]\[TAG\]tagged)"))) << lines[1];
}

TEST_F(LogTest, FolderThatCannotBeMadeLosesLinesUntilFixed) {
  // A regular file where a parent folder is needed makes creating the folder fail whatever the
  // user's rights, even for root.
  base_test::WriteFile(dir_ / "blocker", "");
  std::string bad = dir_ / "blocker/sub";
  log_->SetLogPath(bad.c_str());
  EXPECT_EQ(Write(20, "lost"), -1);
  EXPECT_EQ(CurrentPath(), "");
  // The doubled slash must not stop the folders from being made, and the reported path keeps it as
  // it was given.
  std::string good = dir_ / "a//b";
  log_->SetLogPath(good.c_str());
  EXPECT_EQ(Write(20, "kept"), 0);
  EXPECT_EQ(CurrentPath().rfind(good + "/", 0), 0u);
}

TEST_F(LogTest, LongNamesAreCutButKeepTheirIndex) {
  // A deep folder near the limit and a long prefix: the name keeps "_<pid>_<date>_<index>.log".
  std::string folder = dir_.path();
  while (folder.size() < 200) folder += "/" + std::string(20, 'd');
  // The loop above adds 21 characters at a time until the folder has at least 200, so with the
  // 200-character prefix the full name cannot fit and the prefix has to be shortened.
  ASSERT_EQ(log_->SetLogPath(folder.c_str()), 0);
  std::string prefix(200, 'p');
  ASSERT_EQ(log_->SetLogName(prefix.c_str()), 0);
  ASSERT_EQ(Write(20, "first"), 0);  // creates the folder
  // The first pass looks at the file that Write opened; each later pass opens one more, so the
  // index in the name must equal i. Cutting the end of the name would lose that index and make the
  // names collide.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      ASSERT_EQ(log_->OpenNewFile(), 0);
    }
    std::string path = CurrentPath();
    EXPECT_LE(path.size(), CR5Log::kMaxPathBytes);
    EXPECT_NE(path.find("_" + std::to_string(i) + ".log"), std::string::npos) << path;
  }
  // A folder so long that not even the suffix fits: the write fails instead of searching forever.
  std::string deeper = folder + "/" + std::string(250 - folder.size() + 5, 'e');
  // The added part brings the path to 256 characters (folder, slash, 255 minus the folder's
  // length), short enough to be accepted as a setting but leaving no room for the file name.
  ASSERT_LE(deeper.size(), CR5Log::kMaxSettingBytes);
  ASSERT_EQ(log_->SetLogPath(deeper.c_str()), 0);
  // Closing forces the next write to open a file in the new folder; otherwise it could go on in
  // the one already open.
  log_->Close();
  EXPECT_EQ(Write(20, "x"), -1);
}

TEST_F(LogTest, ConsoleEcho) {
  log_->SetConsoleOutput(true);
  testing::internal::CaptureStdout();
  Write(60, "to both");
  std::string out = testing::internal::GetCapturedStdout();
  // The search starts at the bracket that ends the time, so the check does not depend on the clock
  // but does cover the newline.
  EXPECT_NE(out.find("][E][4711]to both\n"), std::string::npos) << out;
  log_->SetConsoleOutput(false);
  testing::internal::CaptureStdout();
  Write(60, "file only");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Sets the last-write time of |path| to |secs| seconds since 1970.
void Touch(const std::string& path, int64_t secs) {
  // The file is written before its times are set, because writing would move the modification time
  // back to now.
  base_test::WriteFile(path, "x\n");
  timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Clean-up goes by modification time among files that match both prefix and extension. File i is
// stamped 1000 + i, so the highest indexes are the newest and must be the ones left.
TEST(LogCleanup, KeepsNewestMatchingFiles) {
  struct Case {
    const char* name;
    uint32_t keep;
    int matching;
    int expectedLeft;
  };
  const Case cases[] = {{"7 files, keep 5", 5, 7, 5},
                        {"5 files, keep 5", 5, 5, 5},
                        {"3 files, keep 5", 5, 3, 3},
                        {"keep 0 turns it off", 0, 7, 7},
                        {"keep 1", 1, 4, 1}};
  for (const Case& c : cases) {
    TempDir dir;
    CR5Log log;
    log.SetLogPath(dir.path().c_str());
    log.SetLogName("sdk");
    for (int i = 0; i < c.matching; ++i) Touch(dir / ("sdk_1_2026-01-01_" + std::to_string(i) + ".log"), 1000 + i);
    // The decoys are stamped 1, older than every matching file, so a clean-up that counted them
    // would delete them first.
    Touch(dir / "other_1.log", 1);       // other prefix
    Touch(dir / "sdk_1.txt", 1);         // other extension
    Touch(dir / "sdk_old.log.bak", 1);
    // A folder whose name fits the pattern must be passed over as well.
    std::filesystem::create_directory(dir / "sdk_dir.log");
    log.SetMaxFileCount(c.keep);
    log.RemoveOldFiles();
    auto names = FileNames(dir.path());
    int left = 0;
    // rfind with position 0 tests for a prefix, and each match adds 1.
    for (const auto& n : names) left += n.rfind("sdk_1_2026", 0) == 0;
    EXPECT_EQ(left, c.expectedLeft) << c.name;
    // the newest stay
    for (int i = c.matching - 1; i >= c.matching - c.expectedLeft; --i)
      EXPECT_TRUE(std::filesystem::exists(dir / ("sdk_1_2026-01-01_" + std::to_string(i) + ".log"))) << c.name;
    EXPECT_TRUE(std::filesystem::exists(dir / "other_1.log")) << c.name;
    EXPECT_TRUE(std::filesystem::exists(dir / "sdk_1.txt")) << c.name;
    EXPECT_TRUE(std::filesystem::exists(dir / "sdk_old.log.bak")) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sdk_dir.log")) << c.name;
  }
}

TEST(LogCleanup, FileBeingWrittenStays) {
  TempDir dir;
  CR5Log log;
  log.SetLogPath(dir.path().c_str());
  // These four and the file opened below make five; keeping 2 must leave the open file and one of
  // the old ones.
  for (int i = 0; i < 4; ++i) Touch(dir / ("old_" + std::to_string(i) + ".log"), 1000 + i);
  int level = 20;
  long tid = 1;
  log.Log(&level, &tid, "current");
  std::string current;
  log.GetLogFilePath(current);
  log.SetMaxFileCount(2);
  log.RemoveOldFiles();
  EXPECT_TRUE(std::filesystem::exists(current));
  EXPECT_EQ(FileNames(dir.path()).size(), 2u);
}

TEST(LogInstance, ConcurrentFirstCallsShareOneLogger) {
  EXPECT_EQ(base::IBaseLogInterface::Create(), nullptr);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes an element of its own without a lock;
  // the results are read after the joins.
  std::vector<base::IBaseLogInterface*> got(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&got, i] { got[i] = base::IBaseLogInterface::GetLogInstance(nullptr).get(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (auto* p : got) EXPECT_EQ(p, got[0]);
  // A candidate passed later is ignored.
  auto other = std::make_shared<CR5Log>();
  // The candidate is a different object, so equality shows that the first logger stayed in place.
  EXPECT_EQ(base::IBaseLogInterface::GetLogInstance(other).get(), got[0]);
}

TEST(LogInstance, DefaultFolderIsTheExecutablesFolder) {
  std::string folder = base::IBaseLogInterface::GetDefaultLogPath();
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  // The slash at the end is part of the expected folder, hence the + 1.
  EXPECT_EQ(folder, exe.substr(0, exe.rfind('/') + 1));
  std::string current;
  // This asks the logger shared by the whole process, so the check holds as long as no other test
  // in the same run gives that logger another folder.
  base::IBaseLogInterface::GetLogInstance(nullptr)->GetLogPath(current);
  EXPECT_EQ(current, folder);
}

// Eight threads write 500 lines each into files of at most 1000 lines, so the 4000 lines need at
// least four files and several rotations happen under load.
TEST(LogThreads, LinesFromManyThreadsNeverInterleave) {
  TempDir dir;
  auto log = std::make_shared<CR5Log>();
  log->SetLogPath(dir.path().c_str());
  log->SetBufferSize(8192);
  log->SetMaxLines(1000);  // rotations happen while others write
  constexpr int kThreads = 8, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      int level = 20;
      long tid = base::GetTid();
      for (int i = 0; i < kLines; ++i) log->Log(&level, &tid, "thread %d line %d %s", t, i, "payload-payload-payload");
    });
  // Asks for the path while the writers rotate files. The result is not checked; the point is that
  // the call runs alongside them.
  std::thread reader([&log] {
    std::string p;
    for (int i = 0; i < 200; ++i) log->GetLogFilePath(p);
  });
  for (auto& t : threads) t.join();
  reader.join();
  // Lines may still sit in the 8192-byte buffer, and the count below would miss them.
  log->Flush();
  // Each line must match as a whole, so two lines mixed together fail here, while the totals below
  // reveal lost or doubled ones. The first group is the thread's number, a single digit because
  // there are eight threads.
  std::regex line(R"(\[[^\]]{23}\]\[I\]\[\d+\]thread (\d) line (\d+) payload-payload-payload)");
  int total = 0;
  std::vector<int> perThread(kThreads, 0);
  for (const auto& name : FileNames(dir.path())) {
    auto lines = ReadLines(dir / name);
    EXPECT_LE(lines.size(), 1000u) << name;
    for (const auto& l : lines) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l;
      ++perThread[std::stoi(m[1])];
      ++total;
    }
  }
  EXPECT_EQ(total, kThreads * kLines);
  for (int n : perThread) EXPECT_EQ(n, kLines);
}

} // namespace
