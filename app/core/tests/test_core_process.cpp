// Child processes without a shell, the package-dump tool's badging text, the key table, QR-code
// pictures and the small text helpers.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/process_utils.h"
#include "core/static_tables.h"
#include "core/utils.h"

#include "hostile_files.h"

namespace {

TEST(ProcessUtils, ToolsRunWithoutAShell) {
  // Arguments reach the tool as they are: nothing in them is read by a shell.
  EXPECT_EQ(run_process_output("/bin/echo", {"a;b", "$(id)", "\"q\""}), "a;b $(id) \"q\"\n");
  EXPECT_EQ(run_process_output("/bin/sh", {"-c", "echo err 1>&2"}), "err\n");  // stderr is captured too
  EXPECT_EQ(run_process_output("echo", {"x"}), "");                            // no search path
  EXPECT_EQ(run_process_output("/no/such/tool", {}), "");
  std::string tool = package_dump_tool();
  ASSERT_FALSE(tool.empty());
  EXPECT_EQ(tool[0], '/');
  // A path that is not a package gives the tool's complaint, never a value.
  std::string out = run_package_dump("/etc/hostname");
  EXPECT_EQ(get_badging_value(out, "package", "name"), "");
}

TEST(ProcessUtils, ALimitedRunEndsInTimeAndKeepsAtMostItsShareOfOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int timeoutMs;
    size_t cap;
    bool finished;
    size_t size;  // of the output kept
  };
  const Case cases[] = {
      {"quick", {"-c", "echo done"}, 5000, 1024, true, 5},
      {"hangs", {"-c", "echo started; sleep 30"}, 300, 1024, false, 8},
      // A child that keeps the output open is stopped with it (its own process group).
      {"child holds the pipe", {"-c", "sleep 30 & echo x"}, 300, 1024, false, 2},
      {"talks without end", {"-c", "yes 0123456789"}, 300, 4096, false, 4096},
      {"more than the cap, then ends", {"-c", "head -c 100000 /dev/zero"}, 5000, 1000, true, 1000},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    bool finished = !c.finished;
    std::string out = run_process_output_limited("/bin/sh", c.args, c.timeoutMs, c.cap, &finished);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(finished, c.finished) << c.name;
    EXPECT_EQ(out.size(), c.size) << c.name;
    EXPECT_LT(ms, c.timeoutMs + 5000) << c.name << ": it must not wait for the program past its time";
  }
  EXPECT_EQ(run_process_output_limited("sh", {"-c", "echo x"}, 1000, 10), "") << "no search path";
}

TEST(ProcessUtils, BadgingValues) {
  const std::string text =
      "package: name='com.example.game' versionCode='12' versionName='1.2.3' platformBuildVersionName=''\n"
      "sdkVersion:'21'\napplication-label:'Game'\napplication: label='游戏' icon='res/icon.png'\n";
  struct Case {
    const char* key;
    const char* sub;
    std::string want;
  };
  const Case cases[] = {
      {"package", "name", "com.example.game"},
      {"package", "versionName", "1.2.3"},
      {"application:", "label=", "游戏"},
      {"sdkVersion:", "", "21"},
      {"missing", "name", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(get_badging_value(text, c.key, c.sub), c.want) << c.key << " " << c.sub;

  // A package line without the attribute: no value, never the rest of the tool's output.
  struct Line {
    const char* name;
    std::string text;
    const char* sub;
    std::string want;
  };
  const Line lines[] = {
      {"no versionName", "package: name='com.a' versionCode='3' platformBuildVersionName='9'\nsdkVersion:'21'\n",
       "versionName", ""},
      {"no name, a longer attribute ends in it",
       "package: versionCode='1' compileSdkVersionCodename='13'\napplication: label='x'\n", "name", ""},
      {"unquoted value ends with its line", "package: name=com.b versionName=2.0\nsdkVersion:'21'\n", "versionName",
       "2.0"},
      {"attribute on a later line only", "package: name='com.c'\nother: versionName='9'\n", "versionName", ""},
  };
  for (const auto& l : lines) EXPECT_EQ(get_badging_value(l.text, "package", l.sub), l.want) << l.name;
}

TEST(ProcessUtils, KeyTableAndTextHelpers) {
  const std::pair<int, int> keys[] = {{8, 67},  {9, 61},  {13, 66}, {27, 111}, {37, 21},
                                      {38, 19}, {39, 22}, {40, 20}, {46, 112}, {65, -1}};
  for (auto [vk, code] : keys) EXPECT_EQ(android_key_code(vk), code) << vk;
  std::vector<std::string> parts{"old"};
  EXPECT_TRUE(split_string(",a,,b;c,", ",;", parts));
  EXPECT_EQ(parts, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(split_string("", ",", parts));
  EXPECT_TRUE(parts.empty());
  std::string id = "{ABC-1}";
  trim_chars(id, "{", "}");
  EXPECT_EQ(id, "ABC-1");
  std::string only = "}}}";
  trim_chars(only, "{", "}");
  EXPECT_EQ(only, "}}}");
  EXPECT_EQ(substring_after_last_of("a/b\\c.png", "/\\"), "c.png");
  EXPECT_EQ(substring_after_last_of("abc", "/"), "");
}

TEST(FormatUtils, DurationTexts) {
  struct Case {
    int seconds;
    const wchar_t* plain;
    const wchar_t* padded;
  };
  const Case cases[] = {
      {0, L"0秒", L"00秒"},
      {59, L"59秒", L"59秒"},
      {60, L"60秒", L"01分00秒"},
      {61, L"1分1秒", L"01分01秒"},
      {180, L"3分0秒", L"03分00秒"},
      {181, L"3分1秒", L"03分"},
      {3599, L"59分59秒", L"59分"},
      {3600, L"60分0秒", L"01时00分"},
      {3601, L"1时1秒", L"01时00分"},
      {3661, L"1时1分", L"01时01分"},
      {3700, L"1时1分", L"01时01分"},
      {7205, L"2时5秒", L"02时00分"},
      {86399, L"23时59分", L"23时59分"},
      {86400, L"24时0秒", L"1天00时00分"},
      {86401, L"1天0时0分", L"1天00时00分"},
      {90061, L"1天1时1分", L"1天01时01分"},
      {10 * 86400 + 5 * 3600 + 7 * 60 + 9, L"10天5时7分", L"10天05时07分"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duration_text(c.seconds), c.plain) << c.seconds;
    EXPECT_EQ(duration_text_padded(c.seconds), c.padded) << c.seconds;
  }
  EXPECT_EQ(format_hours_minutes(L"%d小时%02d分钟", 7385), L"2小时03分钟");
  EXPECT_EQ(format_hours_minutes(L"剩余%d:%d", 59), L"剩余0:0");
  EXPECT_EQ(format_hours_minutes(L"%s", 60), L"");  // only the two numbers go in
  EXPECT_EQ(format_hours_minutes(L"100%%", 60), L"100%");
}

TEST(FormatUtils, DateTexts) {
  // Read the clock around the call so a second or a day that turns meanwhile is allowed for.
  auto texts = [](bool withTime, struct tm* (*convert)(const time_t*, struct tm*), const char* format) {
    std::vector<std::string> out;
    time_t now = time(nullptr);
    for (time_t t : {now, now + 1, now + 2}) {
      struct tm tm {};
      convert(&t, &tm);
      char buf[80];  // room for any int in each field
      if (withTime)
        snprintf(buf, sizeof buf, format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
      else
        snprintf(buf, sizeof buf, format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
      out.push_back(buf);
    }
    return out;
  };
  // A zone far from UTC shows that the date alone is UTC's and the date with time local.
  const char* oldTz = getenv("TZ");
  std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
  tzset();
  std::string local = current_date_text(true);
  std::string utc = current_date_text(false);
  auto localWant = texts(true, localtime_r, "%04d/%02d/%02d %02d:%02d:%02d");
  auto utcWant = texts(false, gmtime_r, "%04d%02d%02d");
  if (oldTz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  EXPECT_EQ(local.size(), 19u);
  EXPECT_EQ(utc.size(), 8u);
  EXPECT_TRUE(local == localWant[0] || local == localWant[1] || local == localWant[2]) << local;
  EXPECT_TRUE(utc == utcWant[0] || utc == utcWant[1]) << utc;
}

// An opener that writes the arguments it was given, one a line, to a file.
class OpenerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "phonedesk-open-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    dir_ = tmpl;
    opener_ = dir_ + "/opener";
    log_ = dir_ + "/args";
    std::ofstream(opener_) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << log_ << ".tmp\nmv "
                           << log_ << ".tmp " << log_ << "\n";
    chmod(opener_.c_str(), 0700);
    std::ofstream(dir_ + "/doc.txt") << "text";
    std::ofstream(dir_ + "/tool.sh") << "#!/bin/sh\n";
    chmod((dir_ + "/tool.sh").c_str(), 0700);
    std::ofstream(dir_ + "/app.desktop") << "[Desktop Entry]\nExec=/bin/false\n";
    // A document and a program whose names differ only in '+' against ' '.
    std::ofstream(dir_ + "/a b") << "text";
    std::ofstream(dir_ + "/a+b") << "#!/bin/sh\n";
    chmod((dir_ + "/a+b").c_str(), 0700);
    std::ofstream(dir_ + "/c1\xC2\x85.txt") << "text";
    // Documents whose names an opener reading "file:" addresses cuts or rewrites into the program
    // "evil".
    std::ofstream(dir_ + "/evil") << "#!/bin/sh\n";
    chmod((dir_ + "/evil").c_str(), 0700);
    for (const char* doc : {"/evil?.txt", "/evil#.txt", "/evil\\x2e.txt"}) std::ofstream(dir_ + doc) << "text";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // What the opener received, waiting for it to run; empty when it never ran.
  std::string Received(int waitMs = 5000) {
    for (int i = 0; i < waitMs / 10; ++i) {
      std::ifstream in(log_);
      if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        unlink(log_.c_str());
        return ss.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  std::string dir_, opener_, log_;
};

TEST_F(OpenerFixture, OpensPagesAndDocumentsAsOneArgument) {
  const std::wstring opened[] = {
      L"https://example.com/a?b=1&c=$(id);x",
      L"HTTP://example.com/",
      L"/tmp",
  };
  for (const auto& target : opened) {
    ASSERT_TRUE(open_with_opener(opener_, target));
    std::string text(target.begin(), target.end());
    EXPECT_EQ(Received(), text + "\n");
  }
  // A document goes to the opener as the absolute path that was checked, never as an address
  // the opener would read again.
  std::wstring doc(dir_.begin(), dir_.end());
  struct Case {
    std::wstring target;
    std::string handed;
  };
  const Case documents[] = {
      {doc + L"/doc.txt", dir_ + "/doc.txt"},
      {L"file://" + doc + L"/doc%2Etxt", dir_ + "/doc.txt"},
      {L"file://" + doc + L"/a%20b", dir_ + "/a b"},
      {L"file://" + doc + L"/evil?.txt", dir_ + "/evil?.txt"},
      {L"file://" + doc + L"/evil%3F.txt", dir_ + "/evil?.txt"},
      {L"file://" + doc + L"/evil%23.txt", dir_ + "/evil#.txt"},
      {L"file://" + doc + L"/evil\\x2e.txt", dir_ + "/evil\\x2e.txt"},
      {L"FILE://" + doc, dir_},
  };
  for (const auto& c : documents) {
    ASSERT_TRUE(open_with_opener(opener_, c.target)) << wide_to_utf8(c.target);
    EXPECT_EQ(Received(), c.handed + "\n") << wide_to_utf8(c.target);
  }
}

TEST_F(OpenerFixture, RefusesWhatMustNotBeOpened) {
  std::wstring dir(dir_.begin(), dir_.end());
  const std::wstring refused[] = {
      L"",
      L"-h",
      L"--version",
      L"javascript:alert(1)",
      L"smb://host/share",
      L"https://",
      L"https://example.com/\nsecond",
      L"doc.txt",                       // relative
      dir + L"/missing.txt",            // missing
      dir + L"/tool.sh",                // a program
      dir + L"/app.desktop",            // a desktop entry runs its Exec line
      L"file://" + dir + L"/tool.sh",   // the same behind file:
      L"file://" + dir + L"/%0Adoc.txt",
      L"file://" + dir + L"/a+b",        // '+' is a plus sign in a file: path: the program, not "a b"
      L"file://" + dir + L"/a%2Bb",
      L"file://" + dir + L"/doc.txt%",   // a '%' without two hex digits
      L"https://example.com/\u0085x",   // C1 control characters
      L"https://example.com/\u009Bx",
      dir + L"/c1\u0085.txt",
      L"file://" + dir + L"/c1%C2%85.txt",
      L"file://" + dir + L"/c1%85.txt",  // not UTF-8
  };
  for (const auto& target : refused) EXPECT_FALSE(open_with_opener(opener_, target)) << wide_to_utf8(target);
  EXPECT_FALSE(open_with_opener("xdg-open", L"https://example.com/"));  // the opener by absolute path only
  EXPECT_EQ(Received(300), "");
}

// An opener that tells on both its outputs (as the desktop's opener lists every browser it did not
// find): all of it lands in the log named, none in the client's output, which the person or a
// script reading the client sees; a link planted as the log is not written through.
TEST_F(OpenerFixture, WhatTheOpenerPrintsGoesToTheLog) {
  const std::string talker = dir_ + "/talker", log = dir_ + "/opener.log";
  std::ofstream(talker) << "#!/bin/sh\necho \"out: $1\"\necho \"err: not found\" >&2\necho ran > " << log_ << ".tmp\nmv " << log_ << ".tmp "
                        << log_ << "\n";
  chmod(talker.c_str(), 0700);
  std::ofstream(log) << "earlier\n";
  struct Case {
    const char* name;
    std::string log;
    std::string want;  // the log afterwards
  } cases[] = {
      {"appended to the log", log, "earlier\nout: https://example.com/\nerr: not found\n"},
      {"no log: dropped", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    bool started = open_with_opener(talker, L"https://example.com/", c.log);
    bool ran = !Received().empty();
    std::string out = ::testing::internal::GetCapturedStdout(), err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started);
    ASSERT_TRUE(ran);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    if (!c.log.empty()) {
      std::ifstream in(c.log);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_EQ(text.str(), c.want);
    }
  }
  const std::string victim = dir_ + "/victim.txt";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/planted.log").c_str()), 0);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(open_with_opener(talker, L"https://example.com/", dir_ + "/planted.log"));
  EXPECT_FALSE(Received().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  std::ifstream in(victim);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "keep");
}

TEST(ProcessUtils, QrPictureIsTheRightWayUp) {
  std::string tmplText = ::testing::TempDir() + "qr-XXXXXX";
  char* tmpl = tmplText.data();
  std::string path = std::string(mkdtemp(tmpl)) + "/pay.bmp";
  const std::string text = "https://pay.example/order?id=12345";
  ASSERT_TRUE(save_qrcode_bmp(text, path, true));
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bmp = ss.str();
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1);
  ASSERT_NE(code, nullptr);
  const int w = code->width * 8;
  ASSERT_EQ(bmp.size(), 54u + static_cast<size_t>(w) * w * 3);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  int32_t height = 0;
  memcpy(&height, bmp.data() + 22, 4);
  ASSERT_EQ(height, w);  // positive: rows are stored from the bottom up
  int wrong = 0;
  for (int r = 0; r < code->width; ++r)
    for (int c = 0; c < code->width; ++c) {
      int y = r * 8 + 4, x = c * 8 + 4;  // centre of the module, counted from the top of the picture
      size_t at = 54 + (static_cast<size_t>(w - 1 - y) * w + x) * 3;
      bool dark = static_cast<unsigned char>(bmp[at]) == 0;
      wrong += dark != static_cast<bool>(code->data[r * code->width + c] & 1);
    }
  QRcode_free(code);
  EXPECT_EQ(wrong, 0);
  EXPECT_FALSE(save_qrcode_bmp(text, "/no/such/folder/x.bmp", false));
}

}  // namespace

#include "core/text_reader.h"
#include "core/utils.h"

namespace {

TEST(TextFileReader, EncodingsAndLines) {
  std::string tmplText = ::testing::TempDir() + "txt-XXXXXX";
  char* tmpl = tmplText.data();
  std::string dir = mkdtemp(tmpl);
  const std::string utf8 = "代理 1.2.3.4 : 8080\r\n\r\n5.6.7.8:1\n";
  auto utf16 = [&](bool be, bool damage) {
    std::wstring w = utf8_to_wide(utf8);
    std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t c : w) {
      char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 255);
      out += be ? std::string{hi, lo} : std::string{lo, hi};
    }
    if (damage) out.push_back('x');
    return out;
  };
  // Carriage returns go, blanks inside a line stay ("Hong Kong node" is a name, not "HongKongnode").
  const std::vector<std::string> want = {"代理 1.2.3.4 : 8080", "5.6.7.8:1"};
  struct Case {
    const char* name;
    std::string bytes;
    TextEncoding enc;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"utf8", utf8, TE_UTF8, want},
      {"utf8 bom", "\xEF\xBB\xBF" + utf8, TE_UTF8_BOM, want},
      {"gbk", utf8_to_gbk(utf8), TE_ANSI, want},
      {"utf16 le", utf16(false, false), TE_UTF16_LE, want},
      {"utf16 be", utf16(true, false), TE_UTF16_BE, want},
      {"utf16 le odd", utf16(false, true), TE_UTF16_LE, {}},
      {"utf16 be odd", utf16(true, true), TE_UTF16_BE, want},
      {"utf32 le mark", std::string("\xFF\xFE\x00\x00", 4), TE_UTF16_LE, {}},
      {"one byte", "a", TE_UTF8, {"a"}},
      {"empty", "", TE_ANSI, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/f.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    EXPECT_EQ(detect_text_encoding(path), c.enc);
    EXPECT_EQ(read_text_lines(path, true), c.lines);
    std::vector<std::string> ansi;
    for (const auto& l : c.lines) ansi.push_back(utf8_to_gbk(l));
    EXPECT_EQ(read_text_lines(path, false), ansi);
  }
  EXPECT_EQ(detect_text_encoding(dir + "/none"), TE_UNREADABLE);
  EXPECT_TRUE(read_text_lines(dir + "/none", true).empty());
  std::vector<std::string> parts;
  EXPECT_EQ(split_text_lines("a b\r\nc||d||", "||", parts), 2u);
  EXPECT_EQ(parts, (std::vector<std::string>{"a b\nc", "d"}));
}

TEST(TextFileReader, ALimitedReadRefusesALargerFileWithoutReadingItWhole) {
  std::string tmplText = ::testing::TempDir() + "txt-XXXXXX";
  std::string dir = mkdtemp(tmplText.data());
  const std::string line = "Hong Kong node|10.0.0.1|1080\r\n";  // 30 bytes
  struct Case {
    const char* name;
    std::string bytes;
    size_t limit;
    int result;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"within", line + line, 60, kTextRead, {"Hong Kong node|10.0.0.1|1080", "Hong Kong node|10.0.0.1|1080"}},
      {"one byte over", line + line + "x", 60, kTextTooLarge, {}},
      {"far over, past the read buffer", std::string(200000, 'a'), 70000, kTextTooLarge, {}},
      {"utf-8 mark within", "\xEF\xBB\xBF" + line, 33, kTextRead, {"Hong Kong node|10.0.0.1|1080"}},
      {"empty", "", 0, kTextRead, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/list.txt";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
    std::string text = "stale";
    EXPECT_EQ(read_text_limited(path, true, c.limit, text), c.result);
    std::vector<std::string> lines;
    split_text_lines(text, "\n", lines);
    EXPECT_EQ(lines, c.lines);
  }
  std::string text = "stale";
  EXPECT_EQ(read_text_limited(dir + "/none", true, 100, text), kTextUnreadable);
  EXPECT_TRUE(text.empty());
}

// A text list, or any file the user picks, that is a FIFO, a device or a folder: refused as
// unreadable at once, never waited on (the miscellaneous thread that reads a list also lays out the
// grid) and never read as an empty file.
TEST(TextFileReader, ChosenPathsThatAreNoRegularFileAreRefusedAtOnce) {
  std::string tmplText = ::testing::TempDir() + "txt-XXXXXX";
  const std::string dir = mkdtemp(tmplText.data());
  const auto files = hostile::SpecialFiles(dir, ".txt");
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    int limited = -1;
    TextEncoding encoding = TE_UTF8;
    std::vector<std::string> lines = {"stale"};
    std::string md5 = "stale";
    EXPECT_TRUE(hostile::AnswersAtOnce(
        [&] {
          std::string text;
          limited = read_text_limited(f.path, true, 1000, text);
          encoding = detect_text_encoding(f.path);
          lines = read_text_lines(f.path, true);
          md5 = file_md5_hex(f.path);
        },
        files))
        << "the reader waited on it";
    EXPECT_EQ(limited, kTextUnreadable);
    EXPECT_EQ(encoding, TE_UNREADABLE);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(md5, "");
  }
  // A link to a regular file is read as the file.
  std::ofstream(dir + "/list.txt") << "10.0.0.1|1080\n";
  ASSERT_EQ(symlink((dir + "/list.txt").c_str(), (dir + "/link.txt").c_str()), 0);
  std::string text;
  EXPECT_EQ(read_text_limited(dir + "/link.txt", true, 1000, text), kTextRead);
  EXPECT_EQ(text, "10.0.0.1|1080\n");
  EXPECT_EQ(file_md5_hex(dir + "/link.txt"), md5_hex("10.0.0.1|1080\n"));
  std::filesystem::remove_all(dir);
}

// A file the user chose to write (a saved template or plan): one that is a FIFO, a device or a
// folder is refused at once, never waited on (the save runs on the UI thread), and left as it was;
// a new file, an existing one and a link to a regular file are written whole.
TEST(ChosenFileWriter, PathsThatAreNoRegularFileAreRefusedAtOnceAndLeftAsTheyWere) {
  std::string tmplText = ::testing::TempDir() + "out-XXXXXX";
  const std::string dir = mkdtemp(tmplText.data());
  const auto files = hostile::SpecialFiles(dir, ".txt");
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    int fd = 0, error = 0;
    bool wrote = true;
    EXPECT_TRUE(hostile::AnswersAtOnce(
        [&] {
          fd = create_regular_file(f.path);
          error = errno;
          wrote = write_regular_file(f.path, "10.0.0.1|1080\n");
        },
        files))
        << "the writer waited on it";
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, EINVAL);
    if (fd >= 0) close(fd);
    EXPECT_FALSE(wrote);
  }
  struct stat st {};
  ASSERT_EQ(lstat((dir + "/fifo.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(stat((dir + "/link-to-fifo.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the link still leads to the FIFO";
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/folder.txt"));

  // A FIFO that someone reads: opened at once all the same, refused, and nothing goes down it.
  const int reader = open((dir + "/fifo.txt").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  bool wrote = true;
  EXPECT_TRUE(hostile::AnswersAtOnce([&] { wrote = write_regular_file(dir + "/fifo.txt", "data"); }, files));
  EXPECT_FALSE(wrote);
  char c = 0;
  EXPECT_LE(read(reader, &c, 1), 0) << "bytes went into the FIFO";
  close(reader);

  auto contents = [](const std::string& path) {
    std::stringstream in;
    in << std::ifstream(path, std::ios::binary).rdbuf();
    return in.str();
  };
  // New, longer before (emptied first), and through a link, which stays a link.
  std::ofstream(dir + "/old.txt") << std::string(100, 'x');
  ASSERT_EQ(symlink((dir + "/old.txt").c_str(), (dir + "/link.txt").c_str()), 0);
  struct Case {
    const char* name;
    std::string path, written;
  };
  const Case cases[] = {
      {"a new file", dir + "/new.txt", "a,b\n"},
      {"a longer file", dir + "/old.txt", "short"},
      {"a link to a regular file", dir + "/link.txt", "linked"},
      {"nothing at all", dir + "/empty.txt", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(write_regular_file(k.path, k.written));
    EXPECT_EQ(contents(k.path), k.written);
  }
  EXPECT_EQ(contents(dir + "/old.txt"), "linked");
  ASSERT_EQ(lstat((dir + "/link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // A folder that does not exist: an error, not a success.
  errno = 0;
  EXPECT_EQ(create_regular_file(dir + "/no/such/dir.txt"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(write_regular_file(dir + "/no/such/dir.txt", "x"));
  std::filesystem::remove_all(dir);
}

}  // namespace
