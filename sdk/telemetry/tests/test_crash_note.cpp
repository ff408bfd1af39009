// Crash notes: the line the crash callback writes, the reader of the next start, and the
// process-wide writer in a forked child that really crashes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "crash_note.h"

using namespace telemetry;

namespace {

// The text is cut to the count FormatCrashNote returns, so a refused note, which returns 0, shows
// up here as an empty string whatever the buffer holds.
std::string Format(int32_t id, int64_t t, const char* dump, const char* log, size_t cap = 512) {
  std::vector<char> buf(cap);
  size_t n = FormatCrashNote(buf.data(), cap, id, t, dump, log);
  return std::string(buf.data(), n);
}

std::string MakeTempDir() {
  // mkdtemp overwrites the six X characters in place, so the template must be a writable string. A
  // failure comes back as "", which the caller has to check before building paths.
  std::string tmplText = ::testing::TempDir() + "crash_note_XXXXXX";
  char* tmpl = tmplText.data();
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(CrashNote, FormatsOneLengthPrefixedLine) {
  //        tag  start  time            len:dump        len:log
  EXPECT_EQ(Format(7, 1700000000123, "/d/a.dmp", "/l/x.log"), "CR 7 1700000000123 8:/d/a.dmp 8:/l/x.log\n");
  // An empty path is a valid field, written as length 0 with nothing after the colon. A null path
  // is different: the whole note is refused.
  EXPECT_EQ(Format(-1, 0, "", ""), "CR -1 0 0: 0:\n");
  EXPECT_EQ(Format(1, 2, nullptr, "x"), "");
  // The full line would take 29 bytes, so a capacity of 20 must give no output at all, not a cut
  // line that the reader would then have to reject.
  EXPECT_EQ(Format(1, 2, "/d/a.dmp", "/l/x.log", 20), "");  // does not fit: nothing
}

TEST(CrashNote, ParsesPathsWithSpacesColonsAndLineBreaks) {
  // The log path holds a line break, so the reader cannot split the text at line ends. It has to
  // take the 8 bytes the prefix announces and find the second record after them.
  std::string text = Format(3, 99, "/a b/c:d.dmp", "/x\ny.log") + Format(4, 100, "", "/l.log");
  auto recs = ParseCrashNote(text);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].startRecodeId, 3);
  EXPECT_EQ(recs[0].createTime, 99);
  EXPECT_EQ(recs[0].dumpPath, "/a b/c:d.dmp");
  EXPECT_EQ(recs[0].logPath, "/x\ny.log");
  EXPECT_EQ(recs[1].dumpPath, "");
  EXPECT_EQ(recs[1].logPath, "/l.log");
}

TEST(CrashNote, SkipsDamagedLines) {
  // Rows that append this line after a damaged one expect 1: the reader must give up the bad line
  // and still pick up the next one. The two rows that shorten it expect 0.
  const std::string good = Format(5, 10, "/d.dmp", "/l.log");
  struct Case {
    const char* name;
    std::string text;
    size_t want;
  };
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 4), 0},
      {"no line end", good.substr(0, good.size() - 1), 0},
      {"length beyond the text", "CR 1 2 900:/d.dmp 6:/l.log\n" + good, 1},
      {"garbage first", "hello\n" + good, 1},
      {"bad number", "CR x 2 1:a 1:b\n" + good, 1},
      {"empty", "", 0},
      // Found by fuzzing: -2^63 was negated as a positive number first.
      {"length of -2^63", "CR 1 2 -9223372036854775808:a 1:b\n" + good, 1},
      {"time past the int64 range", "CR 1 9223372036854775808 1:a 1:b\n" + good, 1},
      {"time of nineteen nines", "CR 1 -9999999999999999999 1:a 1:b\n" + good, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseCrashNote(c.text).size(), c.want);
  }
  // The ends of the range themselves are read.
  auto edges = ParseCrashNote("CR 1 -9223372036854775808 1:a 1:b\nCR 1 9223372036854775807 1:a 1:b\n");
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0].createTime, INT64_MIN);
  EXPECT_EQ(edges[1].createTime, INT64_MAX);
}

TEST(CrashNote, NoteFileNames) {
  EXPECT_EQ(CrashNotePath("/tmp/x", 42), "/tmp/x/collect_crash_42.rec");
  EXPECT_EQ(CrashNotePath("/tmp/x/", 42), "/tmp/x/collect_crash_42.rec");
  EXPECT_TRUE(IsCrashNoteName("collect_crash_42.rec"));
  EXPECT_FALSE(IsCrashNoteName("collect_crash_.rec"));
  EXPECT_FALSE(IsCrashNoteName("collect_crash_4a.rec"));
  EXPECT_FALSE(IsCrashNoteName("collect_crash_42.rec.bak"));
}

TEST(CrashNote, WriterDoesNothingBeforePrepare) {
  EXPECT_FALSE(CrashNotePrepared());
  // PrepareCrashNote is called in this file just in the forked child below, whose memory is
  // separate, so this holds in whatever order the tests run.
  EXPECT_FALSE(WriteCrashNote("/tmp/whatever.dmp"));
}

// The writer from a signal handler of a child that faults: the line is complete and the parent
// reads it back.
TEST(CrashNote, WrittenFromSignalHandlerOfCrashingChild) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string note = CrashNotePath(dir, 1234);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    PrepareCrashNote(note, 17);
    UpdateCrashNoteLogPath("/logs/run.log");
    UpdateCrashNoteLogPath("/logs/run_1.log");  // the newest file counts
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      // The handler uses the path and id stored earlier by PrepareCrashNote and
      // UpdateCrashNoteLogPath; only the dump path arrives with the signal. _exit then ends the
      // child without running the exit handlers it inherited from the test program.
      WriteCrashNote("/dumps/DumpFile-1.dmp");
      _exit(3);
    };
    sigaction(SIGUSR1, &sa, nullptr);
    raise(SIGUSR1);
    // Reached only if the handler did not end the process. Exit code 1 therefore tells a handler
    // that never ran from the expected 3.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  auto recs = ParseCrashNote(ReadAll(note));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].startRecodeId, 17);
  EXPECT_EQ(recs[0].dumpPath, "/dumps/DumpFile-1.dmp");
  EXPECT_EQ(recs[0].logPath, "/logs/run_1.log");
  // The writer takes the time itself, so the test can only bound it from below. A count in seconds
  // would be far too small to pass.
  EXPECT_GT(recs[0].createTime, 1600000000000);
  // The note goes first because rmdir removes only empty directories.
  unlink(note.c_str());
  rmdir(dir.c_str());
}
