// Child processes without a shell, the package-dump tool's badging text, the key table, QR-code
// pictures and the small text helpers.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <fstream>
#include <sstream>

#include "core/process_utils.h"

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

TEST(ProcessUtils, QrPictureIsTheRightWayUp) {
  char tmpl[] = "/tmp/qr-XXXXXX";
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
  char tmpl[] = "/tmp/txt-XXXXXX";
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
  const std::vector<std::string> want = {"代理1.2.3.4:8080", "5.6.7.8:1"};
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
  EXPECT_EQ(parts, (std::vector<std::string>{"ab\nc", "d"}));
}

}  // namespace
