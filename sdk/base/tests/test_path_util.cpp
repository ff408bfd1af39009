// Path helpers and text conversions (UTF-8, wide text and the GB18030 "ANSI" code page).

#include "base/path_util.h"
#include "base/unicode.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using base::CPathUtil;
using base::CUnicode;
using base_test::TempDir;

namespace {

// "数据" in UTF-8 and in GB18030, and U+FEFF in both.
const std::string kUtf8Data = "\xE6\x95\xB0\xE6\x8D\xAE";
const std::string kGbData = "\xCA\xFD\xBE\xDD";
const std::string kUtf8Bom = "\xEF\xBB\xBF";
const std::string kGbBom = "\x84\x31\x95\x33";
const std::wstring kWideData = L"\u6570\u636E";

bool IsDir(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(Unicode, Conversions) {
  EXPECT_EQ(CUnicode::UTF8ToWString(kUtf8Data.c_str()), kWideData);
  EXPECT_EQ(CUnicode::UTF8ToWString((kUtf8Bom + kUtf8Data).c_str()), kWideData);
  EXPECT_EQ(CUnicode::UTF8ToWString(nullptr), L"");
  EXPECT_EQ(CUnicode::ws2utf8(kWideData.c_str()), kUtf8Data);
  EXPECT_EQ(CUnicode::ws2utf8(nullptr), "");
  EXPECT_EQ(CUnicode::UTF8ToGB(kUtf8Data), kGbData);
  EXPECT_EQ(CUnicode::UTF8ToGB(kUtf8Bom + kUtf8Data), kGbBom + kGbData);  // the mark is kept here
  EXPECT_EQ(CUnicode::utf8tostring(kUtf8Bom + kUtf8Data), kGbData);      // and dropped here
  EXPECT_EQ(CUnicode::GBToUTF8(kGbData), kUtf8Data);
  EXPECT_EQ(CUnicode::s2utf8(kGbData), CUnicode::GBToUTF8(kGbData));
  EXPECT_EQ(CUnicode::s2ws(kGbData), kWideData);
  std::wstring w = kWideData;
  EXPECT_EQ(CUnicode::ws2s(w), kGbData);
  EXPECT_EQ(CUnicode::WChar2Ansi(nullptr), "");
  EXPECT_EQ(CUnicode::Ansi2WChar((kGbBom + kGbData).c_str(), 8), kWideData);  // leading U+FEFF removed
  EXPECT_EQ(CUnicode::Ansi2WChar(kGbData.c_str(), 2), L"\u6570");            // exactly that many bytes
  EXPECT_EQ(CUnicode::Ansi2WChar(kGbData.c_str(), -1), L"");
  EXPECT_EQ(CUnicode::Ansi2WChar(nullptr, 4), L"");
  // characters outside the basic plane survive the round trip
  EXPECT_EQ(CUnicode::GBToUTF8(CUnicode::UTF8ToGB("a\xF0\x9F\x98\x80z")), "a\xF0\x9F\x98\x80z");
}

TEST(Unicode, InvalidInputIsReplacedNotRejected) {
  EXPECT_EQ(CUnicode::UTF8ToWString("a\xFF" "b"), L"a\uFFFD" L"b");
  EXPECT_EQ(CUnicode::UTF8ToWString("ab\xE6\x95"), L"ab\uFFFD\uFFFD");  // cut character at the end
  EXPECT_EQ(CUnicode::GBToUTF8(std::string("x\xFF", 2)), "x\xEF\xBF\xBD");
}

TEST(Unicode, RawArrays) {
  wchar_t* w = CUnicode::char2wchar(kGbData.c_str());
  EXPECT_EQ(std::wstring(w), kWideData);
  char* a = CUnicode::wchar2char(w);
  EXPECT_EQ(std::string(a), kGbData);
  delete[] w;
  delete[] a;
  wchar_t* empty = CUnicode::char2wchar("");
  EXPECT_EQ(empty[0], L'\0');
  delete[] empty;
}

TEST(PathUtil, WideAndUtf8Forms) {
  EXPECT_EQ(CPathUtil::PathToWString(nullptr), L"");
  EXPECT_EQ(CPathUtil::PathToWString(("/tmp/" + kUtf8Data).c_str()), L"/tmp/" + kWideData);
  EXPECT_EQ(CPathUtil::ToWidePath((kUtf8Bom + "x").c_str()), L"x");
  // not UTF-8: read as UTF-8 with the invalid bytes replaced, never as another text
  EXPECT_EQ(CPathUtil::PathToWString("/tmp/a\xFF" "b"), L"/tmp/a\uFFFD" L"b");
  std::wstring gb = CPathUtil::PathToWString(("/tmp/" + kGbData).c_str());
  EXPECT_EQ(gb.find(kWideData), std::wstring::npos);
  EXPECT_NE(gb.find(L'\uFFFD'), std::wstring::npos);
  EXPECT_EQ(CPathUtil::PathToUtf8("/tmp/a\xFF" "b"), "/tmp/a\xEF\xBF\xBD" "b");
  // the ANSI reading only when the UTF-8 one is empty (a lone byte-order mark)
  EXPECT_EQ(CPathUtil::PathToWString(kUtf8Bom.c_str()), CUnicode::s2ws(kUtf8Bom));
  EXPECT_FALSE(CPathUtil::PathToWString(kUtf8Bom.c_str()).empty());
  EXPECT_EQ(CPathUtil::ToUtf8Path("plain/path"), "plain/path");
  EXPECT_EQ(CPathUtil::PathToUtf8(nullptr), "");
  EXPECT_EQ(CPathUtil::PathToUtf8(""), "");
}

TEST(PathUtil, EnsureDirectory) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    int result;
    std::vector<std::string> made;
  };
  base_test::WriteFile(dir / "file", "x");
  const Case cases[] = {
      {"nested with runs of slashes", dir / "a//b/", 0, {dir / "a", dir / "a/b"}},
      {"deep", dir / "c/d/e/f", 0, {dir / "c/d/e/f"}},
      {"existing", dir.path(), 0, {}},
      {"a plain file of the name is no folder", dir / "file", -1, {}},
      {"the same with a closing slash", dir / "file/", -1, {}},
      {"below a file", dir / "file/sub", -1, {}},
      {"UTF-8 name", dir / kUtf8Data, 0, {dir / kUtf8Data}},
      {"name after a byte-order mark", kUtf8Bom + (dir / "bom"), 0, {dir / "bom"}},
      {"empty", "", 0, {}},
      {"root", "/", 0, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CPathUtil::EnsureDirectory(c.path.c_str()), c.result) << c.name;
    for (const auto& m : c.made) EXPECT_TRUE(IsDir(m)) << c.name << ": " << m;
  }
  EXPECT_EQ(CPathUtil::EnsureDirectory(nullptr), -1);
}

TEST(PathUtil, EnsureRelativeDirectory) {
  TempDir dir;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(CPathUtil::EnsureDirectory("a//b/"), 0);
  EXPECT_TRUE(IsDir(dir / "a/b"));
  ASSERT_EQ(chdir(old), 0);
}

TEST(PathUtil, FileInfo) {
  TempDir dir;
  base_test::WriteFile(dir / "f", "12345");
  base::CPathFileInfo info;
  ASSERT_EQ(CPathUtil::GetFileInfo((dir / "f").c_str(), info), 0);
  EXPECT_EQ(info.size, 5);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_TRUE(info.exists);
  EXPECT_NEAR(static_cast<double>(info.mtime), static_cast<double>(time(nullptr)), 60);

  ASSERT_EQ(CPathUtil::GetFileInfo(dir.path().c_str(), info), 0);
  EXPECT_TRUE(info.isDirectory);
  EXPECT_TRUE(info.exists);

  EXPECT_EQ(CPathUtil::GetFileInfo((dir / "missing").c_str(), info), -1);
  EXPECT_EQ(info.size, 0);
  EXPECT_EQ(info.mtime, 0);
  EXPECT_FALSE(info.isDirectory);
  EXPECT_FALSE(info.exists);
  EXPECT_EQ(CPathUtil::GetFileInfo(nullptr, info), -1);
}

TEST(PathUtil, ListDirectory) {
  TempDir dir;
  base_test::WriteFile(dir / "one", "1");
  base_test::WriteFile(dir / kUtf8Data, "22");
  CPathUtil::EnsureDirectory((dir / "sub").c_str());
  timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, (dir / "one").c_str(), times, 0);

  std::vector<base::CPathEntryInfo> entries(3);  // cleared first
  ASSERT_EQ(CPathUtil::ListDirectory(dir.path().c_str(), entries), 0);
  ASSERT_EQ(entries.size(), 3u);
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  EXPECT_EQ(entries[0].name, "one");
  EXPECT_EQ(entries[0].size, 1);
  EXPECT_FALSE(entries[0].isDirectory);
  // file time: 100-ns units since 1601
  EXPECT_EQ(entries[0].lastWriteTime, (1000000000LL + 11644473600LL) * 10000000LL);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].isDirectory);
  EXPECT_EQ(entries[2].name, kUtf8Data);
  EXPECT_EQ(entries[2].size, 2);
  for (const auto& e : entries) EXPECT_TRUE(e.exists);

  entries.resize(2);
  EXPECT_EQ(CPathUtil::ListDirectory((dir / "missing").c_str(), entries), -1);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(CPathUtil::ListDirectory(nullptr, entries), -1);
  // a trailing slash lists the same folder
  ASSERT_EQ(CPathUtil::ListDirectory((dir.path() + "/").c_str(), entries), 0);
  EXPECT_EQ(entries.size(), 3u);
}

TEST(PathUtil, OpenAndRemoveFile) {
  TempDir dir;
  std::string p = dir / "out.txt";
  EXPECT_EQ(CPathUtil::OpenFile(p.c_str(), "", 0x20), nullptr);
  EXPECT_EQ(CPathUtil::OpenFile(p.c_str(), nullptr, 0x20), nullptr);
  EXPECT_EQ(CPathUtil::OpenFile(nullptr, "w", 0x20), nullptr);
  EXPECT_FALSE(std::filesystem::exists(p));  // nothing touched

  FILE* f = CPathUtil::OpenFile(p.c_str(), "w", 0x20);
  ASSERT_NE(f, nullptr);
  fputs("hello", f);
  fclose(f);
  f = CPathUtil::OpenFile(p.c_str(), "r", -1);
  ASSERT_NE(f, nullptr);
  char buf[16] = {};
  EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 5u);
  fclose(f);
  EXPECT_EQ(CPathUtil::OpenFile((dir / "missing/x").c_str(), "w", 0), nullptr);

  EXPECT_EQ(CPathUtil::RemoveFile(p.c_str()), 0);
  EXPECT_EQ(CPathUtil::RemoveFile(p.c_str()), -1);
  EXPECT_EQ(CPathUtil::RemoveFile(nullptr), -1);
}

// Private files beside a path: new each time, mode 0600 whatever the umask, never an existing
// name, nothing made for a missing folder or a refused path.
TEST(PathUtil, PrivateFilesBesideAPath) {
  TempDir dir;
  const std::string p = dir / "key";
  const mode_t oldMask = umask(0);
  std::string a, b;
  const int fa = CPathUtil::CreatePrivateFile(p.c_str(), a);
  const int fb = CPathUtil::CreatePrivateFile(p.c_str(), b);
  umask(oldMask);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_NE(a, b);
  for (const std::string& made : {a, b}) {
    EXPECT_EQ(made.rfind(p + ".", 0), 0u) << made;
    EXPECT_EQ(made.size(), p.size() + 7);
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(fcntl(fa, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(write(fa, "abc", 3), 3);
  close(fa);
  close(fb);
  EXPECT_EQ(base_test::ReadFile(a), "abc");
  EXPECT_FALSE(std::filesystem::exists(p));  // the path itself is left alone

  std::string none = "left";
  EXPECT_EQ(CPathUtil::CreatePrivateFile((dir / "missing/key").c_str(), none), -1);
  EXPECT_EQ(none, "");
  EXPECT_EQ(CPathUtil::CreatePrivateFile(nullptr, none), -1);
  EXPECT_EQ(CPathUtil::CreatePrivateFile((dir / "a\xFF").c_str(), none), -1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

// A path that is not UTF-8 names no file here: its converted form (replacement characters, or
// the ANSI reading) would be another file's, so every operation refuses it and touches nothing,
// neither under the raw name nor under a converted one.
TEST(PathUtil, PathsThatAreNotUtf8AreRefused) {
  struct Case {
    const char* name;
    std::string leaf;       // raw bytes of the last component
    std::string converted;  // a name the old conversions would have used
  };
  const Case cases[] = {
      {"invalid byte", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"GB18030 text", kGbData, kUtf8Data},
      {"cut character", "ab\xE6\x95", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string raw = dir / c.leaf, conv = dir / c.converted;
    base_test::WriteFile(raw, "raw");
    base_test::WriteFile(conv, "converted");

    FILE* f = CPathUtil::OpenFile(raw.c_str(), "w", 0x20);
    EXPECT_EQ(f, nullptr);
    if (f) fclose(f);
    EXPECT_EQ(CPathUtil::RemoveFile(raw.c_str()), -1);
    base::CPathFileInfo info;
    EXPECT_EQ(CPathUtil::GetFileInfo(raw.c_str(), info), -1);
    EXPECT_FALSE(info.exists);
    EXPECT_EQ(CPathUtil::EnsureDirectory((raw + "/sub").c_str()), -1);
    EXPECT_EQ(CPathUtil::EnsureDirectory((dir / c.leaf + "x/sub").c_str()), -1);
    std::vector<base::CPathEntryInfo> entries(1);
    EXPECT_EQ(CPathUtil::ListDirectory((dir / c.leaf + "x").c_str(), entries), -1);

    // Both files are untouched and nothing else was made.
    EXPECT_EQ(base_test::ReadFile(raw), "raw");
    EXPECT_EQ(base_test::ReadFile(conv), "converted");
    ASSERT_EQ(CPathUtil::ListDirectory(dir.path().c_str(), entries), 0);
    ASSERT_EQ(entries.size(), 2u);
    // The raw name cannot be given back faithfully: it is listed without a name.
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
    EXPECT_EQ(entries[0].name, "");
    EXPECT_EQ(entries[0].size, 3);
    EXPECT_EQ(entries[1].name, c.converted);
  }
}

} // namespace
