// The upload queue end to end against the stand-in service and its object storage over HTTPS: a
// file the service already holds (no PUT), a new file (PUT, whole-number progress, install), a
// failing PUT and a failing install (done turns to failed), the order of queued files, the
// targets of both modes, a batch without targets refused, phones of the second store; and the
// object key's UTC date and the progress rule.
#include <gtest/gtest.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "batch/batch_openers.h"
#include "batch/task_manager.h"
#include "batch/upload_rules.h"
#include "batch_test_env.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/http_request.h"
#include "core/tool_openers.h"
#include "core/utils.h"
#include "sim/app_face.h"
#include "sim/storage_face.h"
#include "sim/test_ca.h"

using namespace batch_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

// The storage endpoint: buckets "upload" (main) and "hwupload" (second store) on one server.
struct Storage {
  sim::StorageFace face{"sts-ak", "sts-secret", "sts-token"};
  std::unique_ptr<sim::HttpServer> server;
  std::string host() const { return "localhost:" + std::to_string(server->Port()); }
};

Storage& TheStorage() {
  static Storage* s = [] {
    auto* st = new Storage();
    auto creds = sim::TestCa::Shared()->Issue("storage", {"upload.localhost", "hwupload.localhost", "localhost"},
                                              {"127.0.0.1"});
    st->server = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true, .credentials = creds});
    st->face.Attach(*st->server);
    EXPECT_TRUE(st->server->Start());
    return st;
  }();
  return *s;
}

std::string WriteFile(const std::string& name, const std::string& data) {
  std::string path = ::testing::TempDir() + "upload-" + name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

std::shared_ptr<UploadInfo> File(const std::string& name, const std::string& data, bool apk = true) {
  auto f = std::make_shared<UploadInfo>();
  f->filePath = utf8_to_wide(WriteFile(name, data));
  f->fileName = name;
  f->fileSize = static_cast<int64_t>(data.size());
  f->fileMd5 = file_md5_hex(wide_to_utf8(f->filePath));
  f->appPackage = apk;
  if (apk) {
    f->packageName = "com.example." + name.substr(0, name.find('.'));
    f->versionName = "1.0";
  }
  return f;
}

// What EVENT_UPLOAD_STATE announced: (sequence, state, progress), in order.
struct Announced {
  Announced() {
    auto reg = std::make_shared<Event>();
    reg->window = this;
    reg->callback = [this](void* data) {
      auto& task = *static_cast<std::shared_ptr<UploadInfo>*>(data);
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back({task->sequence, task->state, task->progress});
    };
    EventManager::GetInstance().registerEvent(EVENT_UPLOAD_STATE, reg);
    auto msg = std::make_shared<Event>();
    msg->window = this;
    msg->callback = [this](void* data) {
      std::lock_guard<std::mutex> lock(mutex);
      messages.push_back(wide_to_utf8(*static_cast<std::wstring*>(data)));
    };
    EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, msg);
  }
  ~Announced() {
    EventManager::GetInstance().unregisterEvent(EVENT_UPLOAD_STATE, this);
    EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, this);
  }
  std::vector<std::tuple<int, int, int>> of(int sequence) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::tuple<int, int, int>> out;
    for (auto& e : events)
      if (std::get<0>(e) == sequence) out.push_back(e);
    return out;
  }
  std::mutex mutex;
  std::vector<std::tuple<int, int, int>> events;
  std::vector<std::string> messages;
};

// Phones AC00001..n at the service and in the store; `ticked` ticked; kind 8 for `second`.
void Arrange(int n, std::set<int> ticked, std::set<int> second = {}, std::set<int> changing = {}) {
  Face().SetPhones(sim::AppFace::MakePhones(n, "127.0.0.1", 1));
  Face().ClearFaults();
  TheStorage().server->ClearFaults();
  std::vector<std::string> codes;
  for (int i = 1; i <= n; ++i) {
    char code[16];
    snprintf(code, sizeof code, "AC%05d", i);
    codes.push_back(code);
  }
  SetStorePhones(codes, [&](size_t i) { return ticked.count(static_cast<int>(i) + 1) > 0; });
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  for (int i : second) store.padMap(hold)[codes[i - 1]]->supplierType = 8;
  for (int i : changing) store.padMap(hold)[codes[i - 1]]->replaceFlag = 1;
}

// Write credentials for the main bucket, taken once per client run.
void TakeCredentials() {
  sim::AppStorageCredentials creds;
  creds.bucket = "upload";
  creds.host = "https://" + TheStorage().host();
  Face().SetStorageCredentials(creds);
  Face().Batch().SetStorage(&TheStorage().face, "upload", "hwupload", TheStorage().host());
  HttpManager::GetInstance().setClock([] { return time(nullptr) + 100000; });  // past the refresh age
  HttpManager::GetInstance().reqOssConfig();
  ASSERT_TRUE(WaitUntil([] { return HttpManager::GetInstance().writeCredentials().bucket == "upload"; }));
}

// Bytes no earlier case or run of this program has uploaded: the storage keeps every object put,
// and a file whose MD5 it holds is not uploaded again.
std::string Unseen(std::string bytes) {
  static int n = 0;
  return bytes + " #" + std::to_string(getpid()) + "-" + std::to_string(++n);
}

size_t Puts() {
  size_t n = 0;
  for (const auto& r : TheStorage().face.Received())
    if (r.method == "PUT") ++n;
  return n;
}

bool Ended(const std::shared_ptr<UploadInfo>& t) { return t->state == kUploadDone || t->state == kUploadFailed; }

TEST(UploadRules, ObjectKeyTakesTheUtcDate) {
  const char* saved = getenv("TZ");
  std::string keep = saved ? saved : "";
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // 2026-12-15 00:30 in Shanghai is 2026-12-14 16:30 UTC.
  struct tm local {};
  local.tm_year = 126;
  local.tm_mon = 11;
  local.tm_mday = 15;
  local.tm_hour = 0;
  local.tm_min = 30;
  local.tm_isdst = -1;
  const time_t t = mktime(&local);
  EXPECT_EQ(upload_object_key(t, "0123456789abcdef0123456789abcdef", "game.v2.APK"),
            "files/apk/20261214/pc_upload_0123456789abcdef0123456789abcdef.APK");
  EXPECT_EQ(upload_object_key(t, "m", "README"), "files/apk/20261214/pc_upload_m.");
  EXPECT_EQ(upload_object_key(t + 8 * 3600, "m", "a.txt"), "files/apk/20261215/pc_upload_m.txt");
  if (saved) setenv("TZ", keep.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(UploadRules, WholePercentWithoutDividingByZero) {
  struct Case {
    uint64_t sent, total;
    int want;
  };
  const Case cases[] = {{0, 0, 0},     {5, 0, 0},       {1, 3, 33},           {2, 3, 66},
                        {3, 3, 100},   {4, 3, 100},     {0, 100, 0},          {(1ull << 31), (1ull << 32), 50},
                        {UINT64_MAX / 2, UINT64_MAX, 50}};
  for (const auto& c : cases) EXPECT_EQ(upload_percent(c.sent, c.total), c.want) << c.sent << "/" << c.total;
}

TEST(UploadQueue, AKnownFileIsNotUploadedAndTheInstallNamesIt) {
  Arrange(4, {1, 2, 4}, {}, {4});
  const std::string data = "known apk bytes";
  TheStorage().face.PutObject("upload", "files/apk/old/known.apk", data);
  RunClient([&] {
    TakeCredentials();
    Announced seen;
    TaskManager queue;
    auto file = File("known.apk", data);
    const size_t puts = Puts();
    const size_t installs = Face().Batch().Installs().size();
    ASSERT_EQ(queue.addTasks({file}), TaskManager::kQueued);
    ASSERT_TRUE(WaitUntil([&] { return Ended(file) && !queue.isRunning(); }));
    EXPECT_EQ(file->state, kUploadDone);
    EXPECT_EQ(Puts(), puts) << "no PUT";
    ASSERT_EQ(Face().Batch().Installs().size(), installs + 1);
    Json::Value body = Face().Batch().Installs().back();
    EXPECT_EQ(body["fileUrl"].asString(), "https://upload." + TheStorage().host() + "/files/apk/old/known.apk");
    EXPECT_FALSE(body.isMember("hwFileUrl"));
    EXPECT_EQ(body["instanceCodes"].size(), 2u) << "ticked phones whose change is not under way";
    EXPECT_EQ(body["instanceCodes"][0].asString(), "AC00001");
    EXPECT_EQ(body["instanceCodes"][1].asString(), "AC00002");
    EXPECT_EQ(body["autoInstall"].asInt(), 1);
    EXPECT_EQ(body["fileType"].asInt(), 1);
    EXPECT_EQ(body["fileSize"].asInt64(), static_cast<int64_t>(data.size()));
    EXPECT_EQ(body["packageName"].asString(), "com.example.known");
    auto states = seen.of(file->sequence);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(std::get<1>(states[0]), kUploadRunning);
    EXPECT_EQ(std::get<1>(states[1]), kUploadDone);
    EXPECT_EQ(std::get<2>(states[1]), 100);
    auto md5 = Face().Received("/api/app/upload/getFileMd5");
    ASSERT_FALSE(md5.empty());
    EXPECT_EQ(md5.back().method, "POST") << "a GET with a body travels as a POST";
  });
}

TEST(UploadQueue, ANewFileIsPutWithWholePercentsThenInstalled) {
  Arrange(3, {2});
  std::string data(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 7));
  data = Unseen(std::move(data));
  RunClient([&] {
    TakeCredentials();
    Announced seen;
    TaskManager queue;
    auto file = File("fresh.bin", data, false);
    const size_t puts = Puts();
    ASSERT_EQ(queue.addTasks({file}), TaskManager::kQueued);
    ASSERT_TRUE(WaitUntil([&] { return Ended(file) && !queue.isRunning(); }, 30000));
    EXPECT_EQ(file->state, kUploadDone);
    EXPECT_EQ(Puts(), puts + 1);
    std::string stored;
    const std::string key = upload_object_key(time(nullptr), file->fileMd5, "fresh.bin");
    ASSERT_TRUE(TheStorage().face.GetObject("upload", key, &stored)) << key;
    EXPECT_TRUE(stored == data);
    Json::Value body = Face().Batch().Installs().back();
    EXPECT_EQ(body["fileUrl"].asString(), "https://upload." + TheStorage().host() + "/" + key);
    EXPECT_EQ(body["autoInstall"].asInt(), 0);
    EXPECT_EQ(body["fileType"].asInt(), 2);
    EXPECT_EQ(body["instanceCodes"][0].asString(), "AC00002");
    auto states = seen.of(file->sequence);
    ASSERT_GE(states.size(), 3u);
    int last = -1;
    for (size_t i = 1; i + 1 < states.size(); ++i) {
      EXPECT_EQ(std::get<1>(states[i]), kUploadRunning);
      EXPECT_GT(std::get<2>(states[i]), last) << "only changes are announced";
      last = std::get<2>(states[i]);
      EXPECT_LE(last, 100);
    }
    EXPECT_EQ(std::get<1>(states.back()), kUploadDone);
  });
}

TEST(UploadQueue, AFailingPutFailsTheTaskAndTheQueueGoesOn) {
  Arrange(2, {1});
  RunClient([&] {
    TakeCredentials();
    TaskManager queue;
    sim::HttpFault fault;
    fault.status = 500;
    TheStorage().server->SetFault(fault);
    auto first = File("bad.apk", "first file bytes");
    auto second = File("other.apk", "second file bytes");
    const size_t installs = Face().Batch().Installs().size();
    ASSERT_EQ(queue.addTasks({first, second}), TaskManager::kQueued);
    ASSERT_TRUE(WaitUntil([&] { return Ended(second); }, 30000));
    EXPECT_EQ(first->state, kUploadFailed);
    EXPECT_EQ(second->state, kUploadFailed);
    EXPECT_EQ(Face().Batch().Installs().size(), installs) << "no install for a failed upload";
    TheStorage().server->ClearFaults();
  });
}

TEST(UploadQueue, AFailingInstallTurnsDoneToFailed) {
  Arrange(2, {1});
  RunClient([&] {
    TakeCredentials();
    Announced seen;
    TaskManager queue;
    sim::AppBodyFault fault;
    fault.replaceEnvelope = true;
    fault.code = 500;
    fault.msg = "安装失败";
    Face().SetBodyFault("/api/app/instance/file", fault);
    auto file = File("install.apk", "install me");
    ASSERT_EQ(queue.addTasks({file}), TaskManager::kQueued);
    ASSERT_TRUE(WaitUntil([&] { return file->state == kUploadFailed; }, 30000));
    auto states = seen.of(file->sequence);
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(std::get<1>(states[states.size() - 2]), kUploadDone);
    EXPECT_EQ(std::get<1>(states.back()), kUploadFailed);
    ASSERT_TRUE(WaitUntil([&] { return !queue.isRunning(); }));
    Face().ClearFaults();
  });
}

// An install whose transfer failed (a connection dropped before the reply, or a reply slower than
// the client waits, which the service carries out after the client gave up) is not sent again: a
// second one would put the file on the phones twice. One request, the network error said once,
// the task failed and the queue free.
TEST(UploadQueue, AnInstallWhoseTransferFailedIsSentOnce) {
  struct Fault {
    const char* name;
    sim::HttpFault fault;
    long totalSeconds;  // the client's time-out while the case runs
  };
  const Fault faults[] = {{"a dropped connection", sim::HttpFault{.drop = true}, 50},
                          {"a time-out", sim::HttpFault{.delay_ms = 2500}, 1}};
  const std::string path = "/api/app/instance/file";
  sim::HttpServer& server = core_test::CoreEnv::Get()->server();
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    Arrange(2, {1, 2});
    RunClient([&] {
      TakeCredentials();
      Announced seen;
      TaskManager queue;
      auto file = File(std::string("once") + (f.totalSeconds < 50 ? "1" : "2") + ".apk", "install me once");
      server.SetFault(path, f.fault);
      HTTPRequest::setTimeouts(15, f.totalSeconds);
      const uint64_t sent = server.RequestCount(path);
      const size_t installs = Face().Batch().Installs().size();
      ASSERT_EQ(queue.addTasks({file}), TaskManager::kQueued);
      ASSERT_TRUE(WaitUntil([&] { return file->state == kUploadFailed; }, 30000));
      if (f.totalSeconds < 50) {
        // The service installs the file after the client gave up (a second attempt would have
        // gone a second before).
        ASSERT_TRUE(WaitUntil([&] { return Face().Batch().Installs().size() > installs; }));
      }
      // Time for a second attempt to be sent and to fail, were one made.
      kit_test::PumpFor(1500);
      HTTPRequest::setTimeouts(15, 50);
      server.ClearFaults();
      EXPECT_EQ(server.RequestCount(path) - sent, 1u) << "sent again";
      if (f.totalSeconds < 50) {
        EXPECT_EQ(Face().Batch().Installs().size(), installs + 1);
      }
      {
        std::lock_guard<std::mutex> lock(seen.mutex);
        EXPECT_EQ(seen.messages, std::vector<std::string>{HttpManager::kNetworkError}) << "the failure said once";
      }
      EXPECT_EQ(file->state, kUploadFailed);
      EXPECT_TRUE(WaitUntil([&] { return !queue.isRunning(); }));
    });
    HTTPRequest::setTimeouts(15, 50);
    server.ClearFaults();
  }
}

// The known-file check goes out again when its first transfer fails (a connection closed before
// the reply): the task waits for that last attempt, which decides. It is never shown as failed and
// then taken up again by the retry's answer.
TEST(UploadQueue, AKnownFileCheckWhoseFirstAttemptFailedIsDecidedByItsRetry) {
  const std::string path = "/api/app/upload/getFileMd5";
  sim::HttpServer& server = core_test::CoreEnv::Get()->server();
  Arrange(2, {1});
  RunClient([&] {
    TakeCredentials();
    Announced seen;
    TaskManager queue;
    auto file = File("retried.apk", Unseen("check me twice"));
    // The first attempt is closed before its reply's body, late enough for the fault to be taken
    // away before the retry comes.
    server.SetFault(path, sim::HttpFault{.delay_ms = 1500, .drop = true});
    const uint64_t asked = server.RequestCount(path);
    const size_t installs = Face().Batch().Installs().size();
    ASSERT_EQ(queue.addTasks({file}), TaskManager::kQueued);
    ASSERT_TRUE(WaitUntil([&] { return server.RequestCount(path) == asked + 1; }));
    server.ClearFaults();
    ASSERT_TRUE(WaitUntil([&] { return Ended(file) && !queue.isRunning(); }, 30000));
    kit_test::PumpFor(500);
    EXPECT_EQ(server.RequestCount(path) - asked, 2u) << "the check and its retry";
    EXPECT_EQ(file->state, kUploadDone);
    EXPECT_EQ(Face().Batch().Installs().size(), installs + 1);
    const auto states = seen.of(file->sequence);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(std::get<1>(states.front()), kUploadRunning);
    for (const auto& s : states) EXPECT_NE(std::get<1>(s), kUploadFailed) << "shown as failed before the retry ended";
    EXPECT_EQ(std::get<1>(states.back()), kUploadDone);
  });
  server.ClearFaults();
}

// A sign-out ends the account's queue: the transfer under way stops, the files behind it are never
// asked about, and answers still on their way are ignored. The next account starts with an empty
// queue that works as before.
TEST(UploadQueue, ASignOutEndsTheAccountsQueue) {
  Arrange(2, {1});
  const std::string checkPath = "/api/app/upload/getFileMd5";
  RunClient([&] {
    TakeCredentials();
    Announced seen;
    TaskManager queue;
    std::vector<std::shared_ptr<UploadInfo>> files = {File("first.apk", Unseen(std::string(4 << 20, 'f'))),
                                                      File("second.apk", Unseen("second")),
                                                      File("third.apk", Unseen("third"))};
    // The first file's upload is held at the storage while the account signs out.
    TheStorage().server->SetFault(sim::HttpFault{.delay_ms = 3000});
    const uint64_t checks = Face().Count(checkPath);
    const size_t installs = Face().Batch().Installs().size();
    ASSERT_EQ(queue.addTasks(files), TaskManager::kQueued);
    ASSERT_TRUE(WaitUntil([&] { return Face().Count(checkPath) == checks + 1; }));
    kit_test::PumpFor(800);  // the check's answer has started the upload
    size_t announced = 0;
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      announced = seen.events.size();
    }
    queue.endSession();
    EXPECT_TRUE(queue.getTasks().empty());
    EXPECT_FALSE(queue.isRunning());
    kit_test::PumpFor(3500);  // past the held upload
    TheStorage().server->ClearFaults();
    EXPECT_EQ(Face().Count(checkPath), checks + 1) << "a file of the account that signed out was asked about";
    EXPECT_EQ(Face().Batch().Installs().size(), installs) << "an install of the account that signed out";
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      EXPECT_EQ(seen.events.size(), announced) << "an answer of the ended session was taken up";
    }
    EXPECT_TRUE(queue.getTasks().empty());

    auto next = File("next.apk", Unseen("next account"));
    ASSERT_EQ(queue.addTasks({next}), TaskManager::kQueued);
    ASSERT_TRUE(WaitUntil([&] { return Ended(next) && !queue.isRunning(); }, 30000));
    EXPECT_EQ(next->state, kUploadDone);
    ASSERT_EQ(queue.getTasks().size(), 1u);
  });
  TheStorage().server->ClearFaults();
}

// The program's queue is ended by the sign-out hook that the batch area registers.
TEST(UploadQueue, TheSignOutHookEndsTheProgramsQueue) {
  Arrange(2, {1});
  RunClient([&] {
    batch::register_batch_openers();
    TakeCredentials();
    TaskManager& queue = TaskManager::GetInstance();
    auto file = File("hooked.apk", "hooked");
    ASSERT_EQ(queue.addTasks({file}), TaskManager::kQueued);
    ASSERT_TRUE(WaitUntil([&] { return Ended(file) && !queue.isRunning(); }, 30000));
    ASSERT_FALSE(queue.getTasks().empty());
    run_sign_out_hook();
    EXPECT_TRUE(queue.getTasks().empty());
    set_sign_out_hook(nullptr);
  });
}

// A file changed on the disk after it was chosen (before its turn, or while it is sent) is not
// stored and installed under the MD5 read when it was chosen, which is no longer its own (the
// service would answer that MD5 with it from then on): the task fails with a message.
TEST(UploadQueue, AFileChangedAfterItWasChosenIsNotStoredUnderItsOldMd5) {
  struct Case {
    const char* what;
    size_t bytes;
    bool whileSent;
    size_t puts;  // PUTs the case makes
  };
  const Case cases[] = {{"changed before its turn", 1000, false, 0}, {"changed while it is sent", 4 << 20, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Arrange(2, {1});
    RunClient([&] {
      TakeCredentials();
      Announced seen;
      TaskManager queue;
      const std::string path = WriteFile(std::string("changed-") + (c.whileSent ? "sent" : "turn") + ".bin",
                                         Unseen(std::string(c.bytes, 'c')));
      std::string refusal;
      std::shared_ptr<UploadInfo> file = batch::read_upload_file(utf8_to_wide(path), "", &refusal);
      ASSERT_NE(file, nullptr) << refusal;
      const std::string checkPath = "/api/app/upload/getFileMd5";
      const uint64_t checks = Face().Count(checkPath);
      const size_t puts = Puts(), installs = Face().Batch().Installs().size();
      auto change = [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "rebuilt"; };
      if (c.whileSent) {
        TheStorage().server->SetFault(sim::HttpFault{.delay_ms = 2000});
      } else {
        change();
      }
      ASSERT_EQ(queue.addTasks({file}), TaskManager::kQueued);
      if (c.whileSent) {
        ASSERT_TRUE(WaitUntil([&] { return Face().Count(checkPath) == checks + 1; }));
        kit_test::PumpFor(800);  // the check's answer has started the upload
        change();
      }
      ASSERT_TRUE(WaitUntil([&] { return Ended(file) && !queue.isRunning(); }, 30000));
      TheStorage().server->ClearFaults();
      EXPECT_EQ(file->state, kUploadFailed);
      EXPECT_EQ(Puts() - puts, c.puts);
      EXPECT_EQ(Face().Batch().Installs().size(), installs) << "installed under an MD5 that is not its own";
      std::lock_guard<std::mutex> lock(seen.mutex);
      ASSERT_FALSE(seen.messages.empty());
      EXPECT_EQ(seen.messages.back(), std::string(batch::kChangedText) + "：" + file->fileName);
    });
    TheStorage().server->ClearFaults();
  }
}

TEST(UploadQueue, FilesAddedWhileRunningWaitTheirTurnAndBatchesWithoutPhonesAreRefused) {
  Arrange(3, {});
  RunClient([&] {
    TakeCredentials();
    Announced seen;
    TaskManager queue;
    EXPECT_EQ(queue.addTasks({}), TaskManager::kNothing);
    EXPECT_EQ(queue.addTasks({File("none.apk", "x")}), TaskManager::kNoTargets) << "nothing ticked";
    EXPECT_TRUE(queue.getTasks().empty());
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      ASSERT_EQ(seen.messages.size(), 1u);
      EXPECT_EQ(seen.messages[0], TaskManager::kNoTargetsText);
    }
    // One-phone mode: the phone, though not ticked.
    auto a = File("a.apk", "aaaa"), b = File("b.apk", "bbbb"), c = File("c.apk", "cccc");
    a->instanceCode = "AC00003";
    ASSERT_EQ(queue.addTasks({a}), TaskManager::kQueued);
    b->instanceCode = "AC00003";
    c->instanceCode = "AC00003";
    ASSERT_EQ(queue.addTasks({b, c}), TaskManager::kQueued);
    EXPECT_EQ(b->state, kUploadWaiting) << "waits for a";
    ASSERT_TRUE(WaitUntil([&] { return Ended(c) && !queue.isRunning(); }, 30000));
    ASSERT_EQ(queue.getTasks().size(), 3u);
    EXPECT_EQ(queue.getTasks()[1], b);
    std::vector<int> starts;
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      for (auto& e : seen.events)
        if (std::get<1>(e) == kUploadRunning && std::get<2>(e) == 0) starts.push_back(std::get<0>(e));
    }
    EXPECT_EQ(starts, (std::vector<int>{a->sequence, b->sequence, c->sequence}));
    for (const auto& t : {a, b, c}) {
      EXPECT_EQ(t->state, kUploadDone);
      EXPECT_EQ(t->instanceCodes.size(), 1u);
      EXPECT_EQ(t->instanceCodes[0].asString(), "AC00003");
    }
  });
}

TEST(UploadQueue, PhonesOfTheSecondStore) {
  Arrange(3, {1, 2}, {2});
  const std::string both = "held in both stores";
  TheStorage().face.PutObject("upload", "files/x/both.apk", both);
  TheStorage().face.PutObject("hwupload", "files/x/both.apk", both);
  RunClient([&] {
    TakeCredentials();
    Announced seen;
    TaskManager queue;
    auto held = File("both.apk", both);
    ASSERT_EQ(queue.addTasks({held}), TaskManager::kQueued);
    ASSERT_TRUE(WaitUntil([&] { return Ended(held) && !queue.isRunning(); }));
    EXPECT_EQ(held->state, kUploadDone);
    EXPECT_EQ(held->supplierBits, 9);
    Json::Value body = Face().Batch().Installs().back();
    EXPECT_EQ(body["hwFileUrl"].asString(), "https://hwupload." + TheStorage().host() + "/files/x/both.apk");
    EXPECT_TRUE(body.isMember("fileUrl"));

    // Not in the second store, and nothing here can put it there. A batch that also holds another
    // kind of phone goes on for it (uploaded to the main store, installed there) and says which
    // phone was left out; a batch of the second store's phones alone fails with a message.
    struct Case {
      const char* name;
      std::set<int> ticked;
      int state;
      size_t puts;
      std::vector<std::string> installedOn;  // empty: no install request
      std::string message;
    };
    const Case cases[] = {
        {"mixed", {1, 2}, kUploadDone, 1, {"AC00001"},
         "文件暂不能上传到该类型的云手机，已跳过1台：AC00002；其余云手机继续上传"},
        {"the second store's only", {2}, kUploadFailed, 0, {}, TaskManager::kNoSecondStoreText},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      {
        auto& store = DataManager::GetInstance();
        auto hold = store.lock();
        for (auto& [code, pad] : store.padMap(hold)) pad->listTicked = c.ticked.count(std::stoi(code.substr(2))) > 0;
      }
      const size_t puts = Puts();
      const size_t installs = Face().Batch().Installs().size();
      auto missing = File(std::string("only-main-") + (c.puts ? "mixed" : "alone") + ".apk", Unseen(std::string("not in the second store: ") + c.name));
      ASSERT_EQ(queue.addTasks({missing}), TaskManager::kQueued);
      ASSERT_TRUE(WaitUntil([&] { return Ended(missing) && !queue.isRunning(); }, 30000));
      EXPECT_EQ(missing->state, c.state);
      EXPECT_EQ(Puts(), puts + c.puts);
      if (c.installedOn.empty()) {
        EXPECT_EQ(Face().Batch().Installs().size(), installs);
      } else {
        ASSERT_EQ(Face().Batch().Installs().size(), installs + 1);
        Json::Value body = Face().Batch().Installs().back();
        ASSERT_EQ(body["instanceCodes"].size(), c.installedOn.size());
        for (size_t i = 0; i < c.installedOn.size(); ++i) EXPECT_EQ(body["instanceCodes"][Json::ArrayIndex(i)].asString(), c.installedOn[i]);
        EXPECT_FALSE(body.isMember("hwFileUrl"));
        EXPECT_TRUE(body.isMember("fileUrl"));
        int most = 0;
        for (const auto& e : seen.of(missing->sequence))
          if (std::get<1>(e) == kUploadRunning) most = std::max(most, std::get<2>(e));
        EXPECT_EQ(most, 100) << "the upload is the whole task: it counts to 100, not 50";
      }
      std::lock_guard<std::mutex> lock(seen.mutex);
      ASSERT_FALSE(seen.messages.empty());
      EXPECT_EQ(seen.messages.back(), c.message);
    }
  });
}

}  // namespace
