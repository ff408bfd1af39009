// The self-update against the stand-in service over HTTPS: the installer checks on files (good,
// changed after signing, signed by another key, no key configured, empty, cut signature, a link),
// the fetch through each route's switches (cut download, HTTP 500, dropped connection, slow, plain
// http address, a chunked reply whole and cut, a length beyond the bound, a link planted at the
// target, a server no one vouches for with certificate checks switched off), the descriptors the
// installer is started with, and the update window driven as a person would, in
// real windows under X (xdotool) or, built with MISC_HEADLESS, on the kit's headless backend: a
// signed installer is downloaded with progress and the stand-in installer runs with {path}; a bad
// signature, a failed credential request, a plain http address or, with certificate checks
// switched off, a service that cannot be verified naming the installer's host start nothing, show
// their message and bring the buttons back. Screenshots are written to the test folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <random>

#include "account/main_window_opener.h"
#include "controls/class_table.h"
#include "core/http_request.h"
#include "core/oss_client.h"
#include "core/utils.h"
#include "misc/first_window.h"
#include "misc/installer.h"
#include "misc/update_form.h"
#include "misc_test_env.h"
#include "nim_comp/windows_manager.h"
#include "sim/http_server.h"
#include "sim/storage_face.h"
#include "sim/test_ca.h"
#include "ui/button.h"

using misc::InstallerResult;
using namespace misc_test;

namespace {

constexpr char kKey[] = "release/pc/PDCPH-1.0.48.exe";

std::string Installer() { return ReadFile(STANDIN_INSTALLER); }
std::string Root() { return MiscEnv::Get()->root(); }
std::string KeyPath() { return Root() + "/update_public.pem"; }
std::string Target() { return misc::installer_target_path(ConfigManager::GetInstance().getCacheDir()); }
std::string Marker() { return Target() + ".args"; }

void Write(const std::string& path, const std::string& data) {
  unlink(path.c_str());
  std::ofstream(path, std::ios::binary) << data;
}

OssCredentials Read(const std::string& host) { return {"sts-ak", "sts-token", "sts-secret", host, "release"}; }

void Publish(const std::string& data) {
  MiscEnv::Get()->signer().Publish(MiscEnv::Get()->storage(), "release", kKey, data);
}

void ResetSwitches() {
  auto* env = MiscEnv::Get();
  env->storage().SetCut(0);
  env->storage().SetStall(0, 0);
  env->storage().SetChunked(false);
  env->storageServer().ClearFaults();
  env->api().ClearFaults();
  env->face().ClearFaults();
  env->UseStorage(env->storageHost());
  HTTPRequest::setTls(sim::TestCa::Shared()->CaFile(), true);
  unlink(Marker().c_str());
  unlink(Target().c_str());
}

TEST(InstallerCheck, FilesAndSignatures) {
  const std::string dir = Root() + "/checks";
  mkdir(dir.c_str(), 0700);
  const std::string data = "installer bytes " + std::string(5000, 'x');
  sim::ReleaseSigner other;
  ASSERT_TRUE(other.ok());
  std::string wrongKey = dir + "/wrong.pem";
  Write(wrongKey, "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n");
  struct Case {
    const char* name;
    std::string file, sig, key;
    InstallerResult want;
  };
  const auto& signer = MiscEnv::Get()->signer();
  const std::string good = signer.Sign(data);
  const Case cases[] = {
      {"good", data, good, KeyPath(), InstallerResult::kOk},
      {"changed after signing (wrong hash)", data + "!", good, KeyPath(), InstallerResult::kBadSignature},
      {"signed by another key", data, other.Sign(data), KeyPath(), InstallerResult::kBadSignature},
      {"signature cut short", data, good.substr(0, 63), KeyPath(), InstallerResult::kBadSignature},
      {"signature missing", data, "", KeyPath(), InstallerResult::kBadSignature},
      {"key file unreadable as a key", data, good, wrongKey, InstallerResult::kBadSignature},
      {"key file missing", data, good, dir + "/none.pem", InstallerResult::kBadSignature},
      {"no key configured: the https download is the trust", data, "", "", InstallerResult::kOk},
      {"empty file", "", signer.Sign(""), KeyPath(), InstallerResult::kEmpty},
      {"empty file, no key", "", "", "", InstallerResult::kEmpty},
  };
  for (const auto& c : cases) {
    Write(dir + "/PDCPH.exe", c.file);
    unlink((dir + "/PDCPH.exe.sig").c_str());
    if (!c.sig.empty()) Write(dir + "/PDCPH.exe.sig", c.sig);
    EXPECT_EQ(misc::verify_installer(dir + "/PDCPH.exe", dir + "/PDCPH.exe.sig", c.key), c.want) << c.name;
  }
  // A link is never read through, even to a well-signed file.
  Write(dir + "/real.exe", data);
  Write(dir + "/link.exe.sig", good);
  unlink((dir + "/link.exe").c_str());  // a link an earlier run left
  ASSERT_EQ(symlink((dir + "/real.exe").c_str(), (dir + "/link.exe").c_str()), 0);
  EXPECT_NE(misc::verify_installer(dir + "/link.exe", dir + "/link.exe.sig", KeyPath()), InstallerResult::kOk);
  EXPECT_EQ(misc::start_installer(dir + "/link.exe"), -1);
}

// OpenSSL's verdict on a detached Ed25519 signature over data (the signer's own library).
bool OpenSslVerifies(const std::string& pem, const std::string& sig, const std::string& data) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

// The check that runs beside the download, fed in pieces of every size, against OpenSSL over the
// whole message: the same verdict for good signatures and for each way of spoiling one (a bit of R,
// of S or of the message, S + L in place of S, another signer's key, a point of small order for R).
TEST(InstallerCheck, StreamedCheckAgreesWithOpenSsl) {
  const auto& signer = MiscEnv::Get()->signer();
  const std::string pem = signer.PublicKeyPem();
  std::mt19937 random(38);
  std::string big(3 << 20, '\0');
  for (auto& c : big) c = static_cast<char>(random());
  // S + L (little-endian): the same point equation, but not the canonical S.
  auto plusOrder = [](std::string sig) {
    static const unsigned char kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                         0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      unsigned v = static_cast<unsigned char>(sig[32 + i]) + kL[i] + carry;
      sig[32 + i] = static_cast<char>(v & 0xFF);
      carry = v >> 8;
    }
    return sig;
  };
  auto flip = [](std::string text, size_t at) {
    text[at] = static_cast<char>(text[at] ^ 0x01);
    return text;
  };
  sim::ReleaseSigner other;
  ASSERT_TRUE(other.ok());
  for (const std::string& data : {std::string(), std::string("a"), std::string(5000, 'x'), big}) {
    const std::string good = signer.Sign(data);
    ASSERT_EQ(good.size(), 64u);
    std::string smallOrderR = good;
    smallOrderR.replace(0, 32, std::string("\x01") + std::string(31, '\0'));  // the neutral point
    struct Case {
      const char* name;
      std::string sig, message;
      bool want;
    } cases[] = {
        {"good", good, data, true},
        {"a bit of R", flip(good, 3), data, false},
        {"a bit of S", flip(good, 40), data, false},
        {"S + L", plusOrder(good), data, false},
        {"R the neutral point", smallOrderR, data, false},
        {"another signer", other.Sign(data), data, false},
        {"a byte more", good, data + "!", false},
        {"a bit of the message", good, data.empty() ? std::string("\x01") : flip(data, data.size() / 2), false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(data.size()) + " bytes");
      EXPECT_EQ(OpenSslVerifies(pem, c.sig, c.message), c.want);
      misc::SignatureCheck check;
      ASSERT_TRUE(check.Begin(KeyPath(), c.sig));
      for (size_t at = 0; at < c.message.size();) {
        size_t n = std::min<size_t>(c.message.size() - at, 1 + random() % 70000);
        check.Update(c.message.data() + at, n);
        at += n;
      }
      EXPECT_EQ(check.size(), c.message.size());
      EXPECT_EQ(check.Finish(), c.want);
      EXPECT_FALSE(check.Finish()) << "one verdict per Begin";
    }
  }
  misc::SignatureCheck check;
  EXPECT_FALSE(check.Begin(KeyPath(), std::string(63, 'x'))) << "a signature cut short";
  EXPECT_FALSE(check.Finish());
  EXPECT_FALSE(check.Begin(Root() + "/none.pem", signer.Sign("a"))) << "no key";
}

TEST(InstallerCheck, ProgressIsWholePercentWithoutDividingByZero) {
  struct Case {
    uint64_t received, total;
    int want;
  } cases[] = {{420, 1000, 42}, {999, 1000, 99}, {1000, 1000, 100}, {0, 1000, 0},   {0, 0, 0},
               {5, 0, 0},       {2000, 1000, 100}, {UINT64_MAX - 1, UINT64_MAX, 99}, {1ull << 62, 1ull << 63, 50}};
  for (const auto& c : cases)
    EXPECT_EQ(UpdateForm::ProgressPercent(c.received, c.total), c.want) << c.received << "/" << c.total;
}

// The fetch through the routes and switches of the stand-in: what it returns and what it leaves.
TEST(InstallerFetchTest, RoutesAndSwitches) {
  auto* env = MiscEnv::Get();
  const std::string data = Installer();
  ASSERT_GT(data.size(), 1000u);
  const std::string objectPath = std::string("/") + kKey;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string host;
    InstallerResult want;
    uint64_t maxBytes = misc::InstallerFetch::kMaxBytes;
  };
  const Case cases[] = {
      {"signed installer", [] {}, env->storageHost(), InstallerResult::kOk},
      {"chunked, no length", [&] { env->storage().SetChunked(true); }, env->storageHost(), InstallerResult::kOk},
      {"chunked, cut before its last chunk",
       [&] {
         env->storage().SetChunked(true);
         env->storage().SetCut(1000);
       },
       env->storageHost(), InstallerResult::kDownloadFailed},
      {"exactly as long as the bound", [] {}, env->storageHost(), InstallerResult::kOk, data.size()},
      {"announced longer than the bound", [] {}, env->storageHost(), InstallerResult::kDownloadFailed,
       data.size() - 1},
      {"chunked, longer than the bound", [&] { env->storage().SetChunked(true); }, env->storageHost(),
       InstallerResult::kDownloadFailed, data.size() - 1},
      {"download cut after 1000 bytes", [&] { env->storage().SetCut(1000); }, env->storageHost(),
       InstallerResult::kDownloadFailed},
      {"HTTP 500", [&] { env->storageServer().SetFault(objectPath, {.status = 500}); }, env->storageHost(),
       InstallerResult::kDownloadFailed},
      {"dropped connection", [&] { env->storageServer().SetFault(objectPath, {.drop = true}); }, env->storageHost(),
       InstallerResult::kDownloadFailed},
      {"slow but whole", [&] { env->storage().SetStall(64 * 1024, 20); }, env->storageHost(), InstallerResult::kOk},
      {"tampered object", [&] { env->storage().PutObject("release", kKey, data + "tampered"); }, env->storageHost(),
       InstallerResult::kBadSignature},
      {"no signature beside it", [&] { env->storage().PutObject("release", std::string(kKey) + ".sig", ""); },
       env->storageHost(), InstallerResult::kBadSignature},
      {"plain http address", [] {}, env->plainStorageHost(), InstallerResult::kInsecureAddress},
  };
  for (const auto& c : cases) {
    ResetSwitches();
    Publish(data);
    c.arrange();
    unlink(Target().c_str());
    uint64_t before = env->storageServer().RequestCount();
    uint64_t last = 0, total = 0;
    misc::InstallerFetch fetch(Read(c.host), kKey, Target(), KeyPath(), c.maxBytes);
    auto started = std::chrono::steady_clock::now();
    InstallerResult got = fetch.Run([&](uint64_t r, uint64_t t) {
      last = r;
      total = t;
    });
    printf("%s: %lld ms\n", c.name,
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()));
    EXPECT_EQ(got, c.want) << c.name;
    struct stat st {};
    bool kept = lstat(Target().c_str(), &st) == 0;
    EXPECT_EQ(kept, c.want == InstallerResult::kOk) << c.name << ": only a checked installer stays";
    EXPECT_NE(lstat((Target() + ".part").c_str(), &st), 0) << c.name << ": no part file left";
    if (c.want == InstallerResult::kOk) {
      EXPECT_EQ(ReadFile(Target()), data) << c.name;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name << ": owner-only";
      // A chunked reply names no total to count against.
      if (std::string(c.name).find("chunked") == std::string::npos) {
        EXPECT_EQ(last, data.size()) << c.name;
        EXPECT_EQ(total, data.size()) << c.name;
      }
    }
    if (c.want == InstallerResult::kInsecureAddress) {
      EXPECT_EQ(env->storageServer().RequestCount(), before) << "nothing is asked over plain http";
    }
  }
  ResetSwitches();
  struct stat st {};
  ASSERT_EQ(stat(ConfigManager::GetInstance().getCacheDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the cache folder is owner-only";
}

TEST(InstallerFetchTest, LinkPlantedAtTheTargetIsReplacedNotWrittenThrough) {
  ResetSwitches();
  const std::string data = Installer();
  Publish(data);
  const std::string victim = Root() + "/victim.txt";
  Write(victim, "keep me");
  misc::prepare_private_folder(ConfigManager::GetInstance().getCacheDir());
  unlink(Target().c_str());
  ASSERT_EQ(symlink(victim.c_str(), Target().c_str()), 0);
  unlink((Target() + ".part").c_str());
  ASSERT_EQ(symlink(victim.c_str(), (Target() + ".part").c_str()), 0);
  misc::InstallerFetch fetch(Read(MiscEnv::Get()->storageHost()), kKey, Target(), KeyPath());
  EXPECT_EQ(fetch.Run(nullptr), InstallerResult::kOk);
  EXPECT_EQ(ReadFile(victim), "keep me");
  struct stat st {};
  ASSERT_EQ(lstat(Target().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(Target()), data);
}

// VERIFY_TLS=0 turns certificate checks off for the service, never for the installer: from a
// server whose certificate no one vouches for (its own authority's, self-signed), with no signing
// key configured, nothing is fetched; a server the client trusts still serves it.
TEST(InstallerFetchTest, ThePeerIsVerifiedWhateverTheSettingSays) {
  ResetSwitches();
  const std::string data = Installer();
  Publish(data);
  auto rogueCa = sim::TestCa::Create("rogue CA");
  ASSERT_TRUE(rogueCa);
  sim::StorageFace rogueFace{"sts-ak", "sts-secret", "sts-token"};
  // Right names, an authority the client was never told of.
  sim::HttpServer rogue(sim::HttpServerOptions{
      .tls = true, .credentials = rogueCa->Issue("storage", {"release.localhost", "localhost"}, {"127.0.0.1"})});
  rogueFace.Attach(rogue);
  ASSERT_TRUE(rogue.Start());
  rogueFace.PutObject("release", kKey, data);
  const std::string rogueHost = "https://localhost:" + std::to_string(rogue.Port());
  struct Case {
    const char* name;
    bool verifySetting;
    std::string host;
    InstallerResult want;
  };
  const Case cases[] = {
      {"untrusted server, checks on", true, rogueHost, InstallerResult::kDownloadFailed},
      {"untrusted server, checks off", false, rogueHost, InstallerResult::kDownloadFailed},
      {"trusted server, checks off", false, MiscEnv::Get()->storageHost(), InstallerResult::kOk},
  };
  for (const auto& c : cases) {
    HTTPRequest::setTls(sim::TestCa::Shared()->CaFile(), c.verifySetting);
    unlink(Target().c_str());
    misc::InstallerFetch fetch(Read(c.host), kKey, Target(), "");
    EXPECT_EQ(fetch.Run(nullptr), c.want) << c.name;
    EXPECT_EQ(access(Target().c_str(), F_OK) == 0, c.want == InstallerResult::kOk) << c.name;
  }
  HTTPRequest::setTls(sim::TestCa::Shared()->CaFile(), true);
  rogue.Stop();
  ResetSwitches();
}

// The installer is handed 0-2 only: not a descriptor the client holds without close-on-exec.
TEST(InstallerStart, OnlyTheStandardDescriptorsReachTheInstaller) {
  ResetSwitches();
  ASSERT_TRUE(misc::prepare_private_folder(ConfigManager::GetInstance().getCacheDir()));
  Write(Target(), Installer());
  const std::string fdsPath = Target() + ".fds";
  unlink(fdsPath.c_str());
  int inherited = open("/dev/null", O_RDONLY);  // no O_CLOEXEC, as a library might leave one
  ASSERT_GE(inherited, 3);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_GT(misc::start_installer(Target()), 0);
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    started = access(Marker().c_str(), F_OK) == 0;
    if (!started) usleep(50 * 1000);
  }
  close(inherited);
  close(pair[0]);
  close(pair[1]);
  ASSERT_TRUE(started) << "the installer did not run";
  EXPECT_EQ(ReadFile(fdsPath), "0\n1\n2\n");
  unlink(fdsPath.c_str());
  ResetSwitches();
}

// The update window, opened as the settings page's check opens it (start-up flag 0) or at start-up.
class UpdateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSwitches();
    Publish(Installer());
    info_ = std::make_shared<VersionInfo>();
    info_->version = "1.0.48";
    info_->versionCode = 48;
    info_->fileUrl = kKey;
    info_->content = "1. 新增消息中心\n2. 修复已知问题";
    // What the service's version check names, asked again where the record's own check was not
    // made over a verified connection.
    sim::AppRelease release;
    release.version = info_->version;
    release.versionCode = info_->versionCode;
    release.fileUrl = kKey;
    release.content = info_->content;
    MiscEnv::Get()->face().SetRelease(release);
  }
  void TearDown() override { ResetSwitches(); }

  // Runs body on the UI thread with the update window open and placed; exits counts the program
  // exits the window asked for.
  void WithWindow(int startup, const std::function<void(UpdateForm*, Placed&)>& body) {
    kit_test::RunOnUi([&] {
      controls::InstallClientClassTable();
      account::set_exit_handler([this](HWND) { ++exits_; });
      UpdateForm* form = UpdateForm::Open(info_, startup);
      ASSERT_TRUE(form);
      Placed at = Placed::At(form, 80, 60, kReal);
      body(form, at);
      CloseMsgBoxes();
      nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
      kit_test::Pump();
      account::set_exit_handler(nullptr);
    });
  }

  static bool Started() { return access(Marker().c_str(), F_OK) == 0; }

  // A failure: its message shown over the window, the buttons back, the progress hidden, nothing run.
  static void ExpectFailure(UpdateForm* form, Placed& at, const std::wstring& message, const char* shot) {
    ASSERT_TRUE(x_test::PumpUntil([&] { return !form->busy(); }, 20000));
    EXPECT_EQ(form->lastMessage(), message);
    EXPECT_TRUE(x_test::PumpUntil([] { return OpenMsgBox() != nullptr; }));
    kit_test::PumpFor(300);
    at.Shot(ShotPath(shot));
    EXPECT_TRUE(form->FindControl(L"btn_update")->IsVisible());
    EXPECT_TRUE(form->FindControl(L"btn_next_time")->IsVisible());
    EXPECT_FALSE(form->FindControl(L"progress")->IsVisible());
    CloseMsgBoxes();
    kit_test::PumpFor(300);
    EXPECT_FALSE(Started());
    struct stat st {};
    EXPECT_NE(lstat(Target().c_str(), &st), 0) << "an unchecked installer is not kept";
  }

  std::shared_ptr<VersionInfo> info_;
  int exits_ = 0;
};

TEST_F(UpdateWindow, SignedInstallerDownloadedWithProgressAndStartedWithItsPath) {
  // A megabyte more after the program (ignored when it runs) and a slow line: the progress shows.
  Publish(Installer() + std::string(1 << 20, '\0'));
  MiscEnv::Get()->storage().SetStall(64 * 1024, 60);
  WithWindow(0, [&](UpdateForm* form, Placed& at) {
    HWND h = form->GetHWND();
    EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"label_version"))->GetText(), L"v1.0.48");
    ASSERT_TRUE(at.ShotWhen(ShotPath("update_window"), 352, 363, 0x2E6FFAu)) << "立即更新 never drawn";
    EXPECT_TRUE(form->FindControl(L"btn_next_time")->IsVisible());
    at.Click(form->FindControl(L"btn_update"));
    EXPECT_FALSE(form->FindControl(L"btn_update")->IsVisible());
    ASSERT_TRUE(x_test::PumpUntil([&] { return form->progressPercent() >= 20 || !IsWindow(h); }, 20000));
    if (IsWindow(h)) {
      EXPECT_TRUE(form->FindControl(L"progress")->IsVisible());
      at.Shot(ShotPath("update_downloading"));
      int seen = form->progressPercent();
      EXPECT_EQ(dynamic_cast<ui::Label*>(form->FindControl(L"label_progress"))->GetText().back(), L'%');
      EXPECT_GE(seen, 20);
    }
    ASSERT_TRUE(x_test::PumpUntil([] { return Started(); }, 30000));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
    // The installer got exactly {path}.
    kit_test::PumpFor(200);
    EXPECT_EQ(ReadFile(Marker()), "1\n" + Target() + "\n");
  });
  EXPECT_EQ(exits_, 0) << "from the settings page the client keeps running";
}

TEST_F(UpdateWindow, BadSignatureStartsNothing) {
  MiscEnv::Get()->storage().PutObject("release", std::string(kKey) + ".sig",
                                      MiscEnv::Get()->signer().Sign("another file"));
  WithWindow(0, [&](UpdateForm* form, Placed& at) {
    at.Click(form->FindControl(L"btn_update"));
    ExpectFailure(form, at, L"安装包校验失败", "update_bad_signature");
    EXPECT_TRUE(IsWindow(form->GetHWND()));
  });
}

// The installer's name is asked for again (the record came over a connection not checked): a first
// attempt that times out is tried again, and the answer of the second goes on to the download; no
// failure is said for the attempt that was lost.
TEST_F(UpdateWindow, AVersionCheckWhoseFirstAttemptIsLostGoesOnWithTheSecond) {
  auto* env = MiscEnv::Get();
  const std::string path = "/api/app/version/check";
  ASSERT_FALSE(info_->verifiedPeer);
  WithWindow(0, [&](UpdateForm* form, Placed& at) {
    HWND h = form->GetHWND();
    const uint64_t before = env->api().RequestCount(path);
    env->api().SetFault(path, {.delay_ms = 2500});
    HTTPRequest::setTimeouts(15, 1);
    at.Click(form->FindControl(L"btn_update"));
    // The first attempt has taken its fault: the second is answered at once.
    ASSERT_TRUE(x_test::PumpUntil([&] { return env->api().RequestCount(path) > before; }, 10000));
    env->api().ClearFaults();
    const bool retried = x_test::PumpUntil([&] { return env->api().RequestCount(path) > before + 1; }, 10000);
    HTTPRequest::setTimeouts(15, 50);
    ASSERT_TRUE(retried);
    EXPECT_TRUE(x_test::PumpUntil([] { return Started(); }, 30000)) << wide_to_utf8(form->lastMessage());
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
  });
  HTTPRequest::setTimeouts(15, 50);
}

TEST_F(UpdateWindow, CutDownloadAndPlainHttpAndFailedCredentialsStartNothing) {
  auto* env = MiscEnv::Get();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::wstring message;
  };
  const Case cases[] = {
      {"update_cut_download", [&] { env->storage().SetCut(4096); }, L"安装包下载失败，请检查网络后重试"},
      {"update_dropped", [&] { env->storageServer().SetFault(std::string("/") + kKey, {.drop = true}); },
       L"安装包下载失败，请检查网络后重试"},
      {"update_plain_http", [&] { env->UseStorage(env->plainStorageHost()); }, L"安装包地址不安全，已取消更新"},
      {"update_service_error",
       [&] {
         sim::AppBodyFault f;
         f.replaceEnvelope = true;
         f.code = 500;
         f.msg = "系统繁忙";
         env->face().SetBodyFault("/api/app/upload/getTokenAcquisitionViolent", f);
       },
       L"安装包下载失败，请检查网络后重试"},
      {"update_credentials_500",
       [&] { env->api().SetFault("/api/app/upload/getTokenAcquisitionViolent", {.status = 500}); },
       L"安装包下载失败，请检查网络后重试"},
  };
  WithWindow(0, [&](UpdateForm* form, Placed& at) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      ResetSwitches();
      Publish(Installer());
      c.arrange();
      at.Click(form->FindControl(L"btn_update"));
      ExpectFailure(form, at, c.message, c.name);
    }
    // After the failures a good download still works from the same window.
    ResetSwitches();
    HWND h = form->GetHWND();
    at.Click(form->FindControl(L"btn_update"));
    ASSERT_TRUE(x_test::PumpUntil([] { return Started(); }, 30000));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
  });
}

// VERIFY_TLS=0 leaves the service's certificate unchecked, never the way to the installer. The
// service here cannot be verified (its authority is left out of the CA file) and names, as the
// installer's host, a storage server whose certificate does check out and which holds a
// well-signed installer: what a peer sitting on the service's connection could do. Whether the
// window was opened by a check over that connection or by one made while the service was
// verified, nothing is downloaded or started and the window says why. A service that does verify
// still updates the client with the checks off.
TEST_F(UpdateWindow, WithChecksOffAnUnverifiedServiceNamesNoInstaller) {
  auto* env = MiscEnv::Get();
  auto otherCa = sim::TestCa::Create("storage CA");
  ASSERT_TRUE(otherCa);
  sim::StorageFace otherFace{"sts-ak", "sts-secret", "sts-token"};
  sim::HttpServer other(sim::HttpServerOptions{
      .tls = true, .credentials = otherCa->Issue("storage", {"release.localhost", "localhost"}, {"127.0.0.1"})});
  otherFace.Attach(other);
  ASSERT_TRUE(other.Start());
  env->signer().Publish(otherFace, "release", kKey, Installer());

  // The record of a check made while the service was verified.
  std::promise<std::shared_ptr<VersionInfo>> checked;
  request_version_check([&](std::shared_ptr<VersionInfo> info) { checked.set_value(info); });
  auto reply = checked.get_future();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::shared_ptr<VersionInfo> checkedWhileVerified = reply.get();
  ASSERT_EQ(checkedWhileVerified->fileUrl, kKey);

  env->UseStorage("https://localhost:" + std::to_string(other.Port()));
  HTTPRequest::setTls(otherCa->CaFile(), false);
  struct Case {
    const char* name;
    std::shared_ptr<VersionInfo> record;
  };
  const Case cases[] = {
      {"update_unverified_check", info_},
      {"update_unverified_credentials", checkedWhileVerified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Target().c_str());
    info_ = c.record;
    WithWindow(0, [&](UpdateForm* form, Placed& at) {
      at.Click(form->FindControl(L"btn_update"));
      ExpectFailure(form, at, L"无法验证更新服务器的身份，已取消更新", c.name);
      EXPECT_TRUE(IsWindow(form->GetHWND()));
    });
    EXPECT_EQ(other.RequestCount(), 0u) << "nothing is asked of the host an unverified peer named";
  }

  // The service verifies (its authority is in the CA file), the checks are still off: the update
  // goes through.
  HTTPRequest::setTls(sim::TestCa::Shared()->CaFile(), false);
  env->UseStorage(env->storageHost());
  info_ = std::make_shared<VersionInfo>(*cases[0].record);
  WithWindow(0, [&](UpdateForm* form, Placed& at) {
    HWND h = form->GetHWND();
    at.Click(form->FindControl(L"btn_update"));
    EXPECT_TRUE(x_test::PumpUntil([] { return Started(); }, 30000));
    EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
  });
  HTTPRequest::setTls(sim::TestCa::Shared()->CaFile(), true);
  other.Stop();
}

TEST_F(UpdateWindow, AtStartUpLaterOpensSignInAndAForcedUpdateEndsTheClient) {
  // Offered at start-up: the first window is the update window; "下次再说" brings the sign-in window.
  kit_test::RunOnUi([&] {
    controls::InstallClientClassTable();
    account::set_exit_handler([this](HWND) { ++exits_; });
    open_first_window(FirstWindow::Update, info_);
    auto* wm = nim_comp::WindowsManager::GetInstance();
    auto* form = dynamic_cast<UpdateForm*>(wm->GetWindow(L"UpdateForm", L"UpdateForm"));
    ASSERT_TRUE(form);
    EXPECT_EQ(wm->GetWindow(L"LoginForm", L"LoginForm"), nullptr);
    // A second offer raises the same window.
    EXPECT_EQ(UpdateForm::Open(info_, 1), form);
    Placed at = Placed::At(form, 80, 60, kReal);
    at.Click(form->FindControl(L"btn_next_time"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return wm->GetWindow(L"LoginForm", L"LoginForm") != nullptr; }));
    EXPECT_TRUE(x_test::PumpUntil([&] { return wm->GetWindow(L"UpdateForm", L"UpdateForm") == nullptr; }));
    EXPECT_EQ(exits_, 0);
    wm->DestroyAllWindows();
    kit_test::Pump();

    // Forced: no "下次再说"; the close button ends the client; after the installer started at
    // start-up, closing ends it too.
    info_->forceUpdate = 1;
    form = UpdateForm::Open(info_, 1);
    ASSERT_TRUE(form);
    Placed forced = Placed::At(form, 80, 60, kReal);
    EXPECT_FALSE(form->FindControl(L"btn_next_time")->IsVisible());
    forced.Shot(ShotPath("update_forced"));
    forced.Click(form->FindControl(L"btn_wnd_close"));
    EXPECT_TRUE(x_test::PumpUntil([&] { return exits_ == 1; }));
    EXPECT_EQ(wm->GetWindow(L"LoginForm", L"LoginForm"), nullptr);
    wm->DestroyAllWindows();
    kit_test::Pump();
    account::set_exit_handler(nullptr);
  });
}

// Closed by the desktop (a window manager's close, Alt+F4) rather than by its own buttons: at
// start-up the sign-in window comes all the same, so that the client is never left running without
// a window; a forced update ends the client; from the settings page only the window closes.
TEST_F(UpdateWindow, ClosedByTheDesktopAsByItsCloseButton) {
  struct Case {
    const char* name;
    int startup, force;
    bool signIn, exits;
  };
  const Case cases[] = {
      {"at start-up", 1, 0, true, false},
      {"at start-up, forced", 1, 1, false, true},
      {"from the settings page", 0, 0, false, false},
      {"from the settings page, forced", 0, 1, false, true},
  };
  kit_test::RunOnUi([&] {
    controls::InstallClientClassTable();
    account::set_exit_handler([this](HWND) { ++exits_; });
    auto* wm = nim_comp::WindowsManager::GetInstance();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      exits_ = 0;
      info_->forceUpdate = c.force;
      UpdateForm* form = UpdateForm::Open(info_, c.startup);
      ASSERT_TRUE(form);
      HWND h = form->GetHWND();
      Placed at = Placed::At(form, 80, 60, kReal);
      ASSERT_TRUE(CloseAsTheDesktopDoes(h, "检查更新"));
      if (c.exits) {
        EXPECT_TRUE(x_test::PumpUntil([&] { return exits_ == 1; }));
      } else {
        EXPECT_TRUE(x_test::PumpUntil([&] { return !IsWindow(h); }));
        kit_test::PumpFor(200);
        EXPECT_EQ(exits_, 0);
      }
      EXPECT_EQ(wm->GetWindow(L"LoginForm", L"LoginForm") != nullptr, c.signIn) << "the sign-in window";
      wm->DestroyAllWindows();
      kit_test::Pump();
    }
    account::set_exit_handler(nullptr);
  });
}

}  // namespace
