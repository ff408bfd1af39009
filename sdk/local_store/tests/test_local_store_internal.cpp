// Version texts, the secret box and the owner-only file helpers, built from the sources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "db_version.h"
#include "secret_box.h"
#include "store_files.h"

using namespace local_store;
namespace fs = std::filesystem;

namespace {

// The 0777 mask drops the file type and set-id bits, so results compare directly with plain octal
// values such as 0600. stat follows links, so a link would report its target's mode. A failed stat
// is a non-fatal test failure and yields 0, since st starts zeroed.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st.st_mode & 0777;
}

class TempDir {
public:
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer rather than
    // a literal. path_ copies the finished name before tmplText goes out of scope.
    TempDir() {
        std::string tmplText = ::testing::TempDir() + "local_store_unitXXXXXX";
        char* tmpl = tmplText.data();
        path_ = mkdtemp(tmpl);
    }
    // Runs also when a failed ASSERT returns early from a test, so the folder and its contents go
    // either way.
    ~TempDir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

TEST(DbVersion, SplitAndCompare) {
    struct Case {
        const char* a;
        const char* b;
        // Result codes: 0 for equal, 1 when a is older than b, 2 when a is newer, -1 when either
        // text cannot be read. For "1.9.9" against "1.10.0" the majors tie and 9 < 10 decides,
        // giving 1.
        int expected;
    } cases[] = {
        {"1.26.0", "1.26.0", 0},
        {"1.11.0", "1.12.0", 1},
        {"1.20.3", "1.26.0", 1},
        {"1.9.9", "1.10.0", 1},  // numeric, not text order
        {"2.0.0", "1.26.0", 2},
        {"1.26.1", "1.26.0", 2},
        {" 1.+26.0", "1.26.0", 0},  // white space and a sign, as std::stoi reads them
        {"1.26a.0", "1.26.0", 0},   // reading stops at the first non-digit
        {"1.26", "1.26.0", -1},
        {"1.26.0.1", "1.26.0", -1},
        {"1.26.0.", "1.26.0", -1},
        {"1.x.0", "1.26.0", -1},
        {"1..0", "1.26.0", -1},
        {"", "1.26.0", -1},
        {"3000000000.0.0", "1.26.0", -1},  // beyond int32
        {"1.26.0", "bad", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, VersionCompareTexts(c.a, c.b)) << "[" << c.a << "] vs [" << c.b << "]";
    }
    DbVersion v;
    // A leading minus is accepted, so a negative part is a value and not an error. Failure has to
    // be read from the returned bool.
    ASSERT_TRUE(VersionSplit("-1.2.3", v));
    EXPECT_EQ(-1, v.major);
    EXPECT_EQ(2, v.minor);
    EXPECT_EQ(3, v.patch);
}

TEST(SecretBox, SealsAndOpensOnlyWithItsKeyAndAccessKey) {
    TempDir dir;
    std::string keyPath = dir.path() + "/zrdata.key";
    std::string error;
    SecretBox box;
    ASSERT_EQ(0, box.LoadOrCreateKey(keyPath, error)) << error;
    EXPECT_EQ(0600u, ModeOf(keyPath));
    EXPECT_EQ(SecretBox::kKeySize, fs::file_size(keyPath));

    std::string sealed, again;
    ASSERT_EQ(0, box.Seal("the secret", "ak", sealed, error));
    ASSERT_EQ(0, box.Seal("the secret", "ak", again, error));
    EXPECT_TRUE(SecretBox::IsSealed(sealed));
    EXPECT_EQ(std::string::npos, sealed.find("the secret"));
    // Equal secrets therefore cannot be recognised by comparing their sealed texts.
    EXPECT_NE(sealed, again) << "a fresh nonce each time";

    // A second box on the same key file opens it; the key file is reused, not replaced.
    SecretBox same;
    ASSERT_EQ(0, same.LoadOrCreateKey(keyPath, error));
    std::string plain;
    ASSERT_EQ(0, same.Open(sealed, "ak", plain, error)) << error;
    EXPECT_EQ("the secret", plain);

    std::string empty;
    ASSERT_EQ(0, box.Seal("", "ak", empty, error));
    // plain still holds "the secret" here, so this also shows that opening an empty secret
    // overwrites the old output.
    ASSERT_EQ(0, box.Open(empty, "ak", plain, error));
    EXPECT_EQ("", plain);

    // Refusals: another access key, a changed byte, a cut text, another store key, no key.
    plain = "keep";
    EXPECT_EQ(-1, box.Open(sealed, "other", plain, error));
    std::string tampered = sealed;
    // Swapping between 'A' and 'B' guarantees a real change whatever character stood there. Index
    // 10 lies beyond the five characters of "enc1:".
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(-1, box.Open(tampered, "ak", plain, error));
    EXPECT_EQ(-1, box.Open(sealed.substr(0, 12), "ak", plain, error));
    EXPECT_EQ(-1, box.Open("enc1:", "ak", plain, error));
    EXPECT_EQ(-1, box.Open("plain text", "ak", plain, error));
    SecretBox other;
    ASSERT_EQ(0, other.LoadOrCreateKey(dir.path() + "/other.key", error));
    EXPECT_EQ(-1, other.Open(sealed, "ak", plain, error));
    SecretBox none;
    EXPECT_EQ(-1, none.Open(sealed, "ak", plain, error));
    // Kept after the Open checks because sealed is the output argument here, and those checks need
    // its earlier value.
    EXPECT_EQ(-1, none.Seal("x", "ak", sealed, error));
    // One check covers all the refused Open calls above: a failure must leave the caller's output
    // as it was.
    EXPECT_EQ("keep", plain);
}

TEST(SecretBox, BadKeyFilesAreRefusedAndLooseOnesTightened) {
    TempDir dir;
    std::string error;
    SecretBox box;
    std::string shortKey = dir.path() + "/short.key";
    std::ofstream(shortKey) << "too short";
    // The temporary ofstream closes at the end of its statement, so the nine bytes are on disk
    // before this load. A wrong size is refused, not replaced by a new key.
    EXPECT_EQ(-1, box.LoadOrCreateKey(shortKey, error));
    EXPECT_FALSE(box.HasKey());
    EXPECT_EQ(-1, box.LoadOrCreateKey(dir.path(), error)) << "a folder is no key file";
    // A missing parent folder is an error; loading a key does not create folders.
    EXPECT_EQ(-1, box.LoadOrCreateKey(dir.path() + "/missing/zrdata.key", error));

    std::string loose = dir.path() + "/loose.key";
    std::ofstream(loose) << std::string(SecretBox::kKeySize, 'k');
    // Set explicitly because the mode of a newly created file depends on the process umask.
    ASSERT_EQ(0, chmod(loose.c_str(), 0644));
    ASSERT_EQ(0, box.LoadOrCreateKey(loose, error));
    EXPECT_EQ(0600u, ModeOf(loose));
}

TEST(StoreFiles, OwnerOnlyFoldersAndFiles) {
    TempDir dir;
    ::umask(022);
    // Doubled slashes, a backslash and a trailing slash all count as separators, giving a/b/c.
    // Under umask 022 a plain 0777 request would leave 0755, so the 0700 checks prove the tighter
    // mode.
    ASSERT_EQ(0, EnsureOwnerOnlyDirectory(dir.path() + "/a//b\\c/"));
    EXPECT_EQ(0700u, ModeOf(dir.path() + "/a"));
    EXPECT_EQ(0700u, ModeOf(dir.path() + "/a/b/c"));
    // ParentFolder returns "" for a bare file name, so an empty path has to succeed as "nothing to
    // create".
    EXPECT_EQ(0, EnsureOwnerOnlyDirectory(""));
    // Existing folders keep their rights.
    ASSERT_EQ(0, chmod((dir.path() + "/a").c_str(), 0755));
    ASSERT_EQ(0, EnsureOwnerOnlyDirectory(dir.path() + "/a/d"));
    EXPECT_EQ(0755u, ModeOf(dir.path() + "/a"));

    std::string file = dir.path() + "/a/f";
    ASSERT_EQ(0, EnsureOwnerOnlyFile(file));
    EXPECT_EQ(0600u, ModeOf(file));
    ASSERT_EQ(0, chmod(file.c_str(), 0664));
    ASSERT_EQ(0, EnsureOwnerOnlyFile(file));
    EXPECT_EQ(0600u, ModeOf(file));
    EXPECT_EQ(-1, EnsureOwnerOnlyDirectory(file + "/sub")) << "a file stands in the way";
    EXPECT_EQ(-1, EnsureOwnerOnlyFile(dir.path() + "/a")) << "a folder is no store file";
    // A link is refused, and the rights of what it names stay as they are.
    ASSERT_EQ(0, chmod(file.c_str(), 0644));
    ASSERT_EQ(0, symlink(file.c_str(), (dir.path() + "/link").c_str()));
    EXPECT_EQ(-1, EnsureOwnerOnlyFile(dir.path() + "/link"));
    // 0644 was set beforehand so that tightening through the link would show up here as 0600.
    EXPECT_EQ(0644u, ModeOf(file));
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    // A file of ours that we may only read is still opened (and tightened).
    ASSERT_EQ(0, chmod(file.c_str(), 0444));
    EXPECT_EQ(0, EnsureOwnerOnlyFile(file));
    // Tightening removes group and other rights but adds none for the owner: 0444 becomes 0400,
    // not 0600.
    EXPECT_EQ(0400u, ModeOf(file));
}

TEST(StoreFiles, ParentFolder) {
    EXPECT_EQ("", ParentFolder("zrdata"));
    // A file directly under the root gives the same empty result as a bare name, not "/".
    EXPECT_EQ("", ParentFolder("/zrdata"));
    EXPECT_EQ("a/b", ParentFolder("a/b/zrdata"));
    // Separators come back as written; backslashes are recognised but not converted.
    EXPECT_EQ("a\\b", ParentFolder("a\\b\\zrdata"));
}
