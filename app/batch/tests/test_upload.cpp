// The upload window against the stand-in service and its object storage over HTTPS, headless: the
// names and kinds files are uploaded under, the files refused when added (empty, over 2 GiB,
// unreadable), the package dump read aside while the row waits, dropped files (shortcuts skipped),
// the one-phone window's files queued for its phone only and the ticked phones' window's for the
// phones ticked when the upload starts, the queue's rows following the queue (also after the
// window closed), and the history of earlier uploads by the service's rows.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "account/main_window_opener.h"
#include "../../core/tests/hostile_files.h"
#include "../../core/tests/hostile_numbers.h"
#include "batch/batch_openers.h"
#include "batch/task_manager.h"
#include "batch/upload_form.h"
#include "batch/upload_rules.h"
#include "batch_test_env.h"
#include "upload_test_env.h"
#include "core/http_manager.h"
#include "core/process_utils.h"
#include "core/tool_openers.h"
#include "core/utils.h"
#include "main_window/main_form.h"
#include "phone_window/dui_video_view.h"
#include "sim/app_face.h"
#include "ui/list_box.h"
#include "ui/tab_box.h"

using namespace batch_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

std::string Dir() {
  static std::string dir = [] {
    std::string d = ::testing::TempDir() + "upload-window-" + std::to_string(getpid());
    mkdir(d.c_str(), 0700);
    return d;
  }();
  static const kit_test::RemovedAtEnd scratch{dir};  // at the program's end
  return dir;
}

std::string WriteFile(const std::string& name, const std::string& data) {
  std::string path = Dir() + "/" + name;
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

// A package-dump tool of the test's own: it names a package for files whose name holds "app" (with
// no version name when it also holds "bare") and nothing for others; a file named "slow" keeps it
// busy for a second.
// The smallest zip archive: its end record alone (no entries, no comment).
const std::string kEmptyZip = std::string("PK\x05\x06", 4) + std::string(18, '\0');

std::string DumpTool() {
  static std::string path = [] {
    std::string p = Dir() + "/dump-tool";
    std::ofstream(p) << "#!/bin/sh\n"
                        "case \"$3\" in *slow*) sleep 1;; esac\n"
                        "case \"$3\" in *bare*) echo \"package: name='com.example.bare' versionCode='4'\"; "
                        "echo \"sdkVersion:'21'\"; echo \"application-label:'Bare'\";;\n"
                        "*app*|*App*|*APP*) echo \"package: name='com.example.tool' versionCode='3' "
                        "versionName='1.2.0'\";; *) echo 'ERROR: dump failed' ;; esac\n";
    chmod(p.c_str(), 0700);
    return p;
  }();
  return path;
}

TEST(UploadRules, NamesAndKinds) {
  struct Case {
    const char* path;
    const char* package;
    const char* name;
    bool apk;
  };
  const Case cases[] = {
      {"/home/u/My App.APK", "", "my_app.apk", true},  // only the name is lower-cased; blanks as '_'
      {"/d/game.xapk", "", "game.xapk", true},
      {"/d/bundle.apks", "", "bundle.apks", true},
      {"/d/split.apkm", "", "split.apkm", true},
      {"/d/tool.apk.bak", "com.example.tool", "tool.apk", true},  // a package: cut after the extension
      {"/d/tool.apk.bak", "", "tool.apk.bak", false},             // no package: not installed
      {"/d/setup.bin", "com.example.setup", "setup.bin.apk", true},
      {"/d/Notes Q3.TXT", "", "notes_q3.txt", false},
      {"C:\\Users\\U\\Docs\\Plan.PDF", "", "plan.pdf", false},
      {"/Data/Sub Dir/Mixed.Zip", "", "mixed.zip", false},
      {"/d/.apk", "", ".apk", true},
      // An extension inside the name and another at its end: without a package the name ends in one.
      {"/d/app.apks.old.apk", "", "app.apks.old.apk", true},
      {"/d/app.xapk.v2.apkm", "", "app.xapk.v2.apkm", true},
      {"/d/app.apks.old.zip", "", "app.apks.old.zip", false},
  };
  for (const auto& c : cases) {
    batch::UploadName n = batch::upload_name(c.path, c.package);
    EXPECT_EQ(n.name, c.name) << c.path;
    EXPECT_EQ(n.apk, c.apk) << c.path;
  }
  EXPECT_TRUE(batch::is_shortcut_path(L"/d/x.lnk"));
  EXPECT_FALSE(batch::is_shortcut_path(L"/d/X.LNK")) << "compared case-sensitively";
  EXPECT_FALSE(batch::is_shortcut_path(L"/d/lnk"));
}

TEST(UploadRules, SizesRefusedWhenAdded) {
  struct Case {
    int64_t size;
    const char* refusal;
  };
  const Case cases[] = {{0, batch::kEmptyFileText},
                        {-1, batch::kEmptyFileText},
                        {1, ""},
                        {batch::kMaxUploadBytes, ""},
                        {batch::kMaxUploadBytes + 1, batch::kTooLargeText},
                        {int64_t{99999999999}, batch::kTooLargeText},
                        {INT64_MAX, batch::kTooLargeText}};
  for (const auto& c : cases) EXPECT_EQ(batch::upload_size_refusal(c.size), c.refusal) << c.size;
}

TEST(UploadRules, AZipDirectoryIsFoundAtTheEnd) {
  const std::string comment(300, 'c');
  std::string withComment = "PK\x03\x04 entries " + kEmptyZip;
  withComment[withComment.size() - 2] = static_cast<char>(comment.size() & 0xFF);
  withComment[withComment.size() - 1] = static_cast<char>(comment.size() >> 8);
  withComment += comment;
  const std::string farAway = kEmptyZip + std::string(70000, 'x');  // the record too far from the end
  const struct {
    const char* name;
    std::string bytes;
    bool zip;
  } cases[] = {
      {"empty-zip", kEmptyZip, true},
      {"zip-with-comment", withComment, true},
      {"short", "PK\x05\x06", false},
      {"text", "plain text, no archive", false},
      {"record-too-far", farAway, false},
      {"empty-file", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(batch::has_zip_directory(WriteFile(c.name, c.bytes)), c.zip) << c.name;
  EXPECT_FALSE(batch::has_zip_directory(Dir() + "/no-such-file"));
}

// A chosen file that is a FIFO, a device or a folder is refused as unreadable at once, by the
// record and by each reader it goes through.
TEST(UploadRules, AChosenFileThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string dir = Dir() + "/special";
  mkdir(dir.c_str(), 0700);
  const auto files = hostile::SpecialFiles(dir, ".apk");
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    bool zip = true;
    std::string md5 = "stale", why;
    std::shared_ptr<UploadInfo> info;
    EXPECT_TRUE(hostile::AnswersAtOnce(
        [&] {
          zip = batch::has_zip_directory(f.path);
          md5 = file_md5_hex(f.path);
          info = batch::read_upload_file(utf8_to_wide(f.path), "", &why);
        },
        files))
        << "a reader waited on it";
    EXPECT_FALSE(zip);
    EXPECT_EQ(md5, "");
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(why, batch::kUnreadableText);
  }
}

TEST(UploadRules, TheRecordReadFromTheDisk) {
  set_package_dump_tool(DumpTool());
  std::string why;
  // A sparse file just over 2 GiB is refused by its size, without being read.
  const std::string big = Dir() + "/big.bin";
  {
    int fd = open(big.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, batch::kMaxUploadBytes + 1), 0);
    close(fd);
  }
  EXPECT_EQ(batch::read_upload_file(utf8_to_wide(big), "", &why), nullptr);
  EXPECT_EQ(why, batch::kTooLargeText);
  unlink(big.c_str());
  EXPECT_EQ(batch::read_upload_file(utf8_to_wide(WriteFile("empty.apk", "")), "", &why), nullptr);
  EXPECT_EQ(why, batch::kEmptyFileText);
  EXPECT_EQ(batch::read_upload_file(utf8_to_wide(Dir() + "/missing.apk"), "", &why), nullptr);
  EXPECT_EQ(why, batch::kUnreadableText);
  EXPECT_EQ(batch::read_upload_file(utf8_to_wide(Dir()), "", &why), nullptr) << "a folder";

  // The path stays as chosen; the name, kind, size, MD5 and package come from the file.
  mkdir((Dir() + "/Mixed Case").c_str(), 0700);
  const std::string path = WriteFile("Mixed Case/My App.APK", kEmptyZip);
  auto info = batch::read_upload_file(utf8_to_wide(path), "AC00003", &why);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(wide_to_utf8(info->filePath), path);
  EXPECT_EQ(info->fileName, "my_app.apk");
  EXPECT_TRUE(info->appPackage);
  EXPECT_EQ(info->fileSize, static_cast<int64_t>(kEmptyZip.size()));
  EXPECT_EQ(info->fileMd5, file_md5_hex(path));
  EXPECT_EQ(info->packageName, "com.example.tool");
  EXPECT_EQ(info->versionName, "1.2.0");
  EXPECT_EQ(info->instanceCode, "AC00003");
  // A package without a version name has none, not the rest of what the tool printed.
  info = batch::read_upload_file(utf8_to_wide(WriteFile("bare app.apk", kEmptyZip)), "", &why);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->packageName, "com.example.bare");
  EXPECT_EQ(info->versionName, "");
  // A file without a zip directory gets no dump (the tool here would name a package for it).
  info = batch::read_upload_file(utf8_to_wide(WriteFile("plain app.apk", "not a zip")), "", &why);
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->packageDump.empty());
  EXPECT_TRUE(info->packageName.empty());
  EXPECT_TRUE(info->appPackage) << "an .apk by its name";
  // A backup that holds no package keeps its name and is not installed.
  info = batch::read_upload_file(utf8_to_wide(WriteFile("tool.apk.bak", "zip?")), "", &why);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->fileName, "tool.apk.bak");
  EXPECT_FALSE(info->appPackage);
  EXPECT_TRUE(info->packageName.empty());
  set_package_dump_tool("");
}

TEST(UploadRules, HistoryRows) {
  struct Case {
    int status;
    bool apk;
    const wchar_t* image;
    const wchar_t* text;
  };
  const Case cases[] = {{2, true, L"icon/icon_success.png", L"安装成功"},   {2, false, L"icon/icon_success.png", L"上传成功"},
                        {3, false, L"icon/icon_fail.png", L"安装失败"},     {1, true, L"icon/icon_fail.png", L"安装失败"},
                        {0, true, L"", L"正在解析中..."},                   {7, true, L"", L"正在解析中..."},
                        {0, false, L"icon/upload_success.png", L"上传中..."}, {1, false, L"icon/upload_success.png", L"上传成功"},
                        {9, false, L"", L""}};
  for (const auto& c : cases) {
    batch::HistoryLook look = batch::history_look(c.status, c.apk);
    EXPECT_STREQ(look.image, c.image) << c.status << c.apk;
    EXPECT_STREQ(look.text, c.text) << c.status << c.apk;
  }
  Json::Value reply;
  Json::Reader().parse(R"({"code":200,"data":{"rows":[
      {"id":"5","userId":9007199254740993,"instanceCode":"AC1","instanceName":"云机1","taskId":12,"fileName":"a.b.XAPK","status":2},
      {"id":6,"instanceCode":"AC2","fileName":"game.apks","status":"1"}, 7,
      {"fileName":"doc.pdf","status":null}]}})", reply);
  std::vector<UploadInfo> rows = batch::read_upload_history(reply);
  ASSERT_EQ(rows.size(), 3u) << "entries that are not objects are skipped";
  EXPECT_EQ(rows[0].id, 5);
  EXPECT_EQ(rows[0].userId, 9007199254740993LL);
  EXPECT_FALSE(rows[0].appPackage) << "the extension is compared exactly";
  EXPECT_TRUE(rows[1].appPackage);
  EXPECT_EQ(rows[1].status, 1);
  EXPECT_FALSE(rows[2].appPackage);

  // A reply holding more rows than the page asked for: the page's 100 are shown.
  Json::Value many(Json::objectValue);
  for (int i = 0; i < 130; ++i) {
    Json::Value row(Json::objectValue);
    row["id"] = i;
    row["fileName"] = "f" + std::to_string(i) + ".txt";
    many["data"]["rows"].append(row);
  }
  rows = batch::read_upload_history(many);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows.back().id, 99);
}

// Every number of an upload-history row fed values beyond 64 bits and of other kinds (the reader runs
// on the network thread): the row is kept with those numbers absent (0); 2^32 is a 64-bit id.
TEST(UploadHistory, HostileNumbersReadAsAbsent) {
  for (const std::string& value : hostile::Numbers()) {
    SCOPED_TRACE(value);
    Json::Value reply;
    ASSERT_TRUE(Json::Reader().parse(
        hostile::With(R"({"code":200,"data":{"rows":[{"id":@,"userId":@,"taskId":@,"status":@,"fileName":"a.apk"}]}})", value),
        reply));
    std::vector<UploadInfo> rows;
    ASSERT_NO_THROW(rows = batch::read_upload_history(reply));
    ASSERT_EQ(rows.size(), 1u);
    const int64_t want = value == "4294967296" ? 4294967296 : 0;
    EXPECT_EQ(rows[0].id, want);
    EXPECT_EQ(rows[0].userId, want);
    EXPECT_EQ(rows[0].taskId, want);
    EXPECT_EQ(rows[0].status, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// The window

void Arrange(int n, std::set<int> ticked) {
  Face().SetPhones(sim::AppFace::MakePhones(n, "127.0.0.1", 1));
  std::vector<std::string> codes;
  for (int i = 1; i <= n; ++i) {
    char code[16];
    snprintf(code, sizeof code, "AC%05d", i);
    codes.push_back(code);
  }
  SetStorePhones(codes, [&](size_t i) { return ticked.count(static_cast<int>(i) + 1) > 0; });
}

void Tick(const std::string& code, bool on) {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.padMap(hold)[code]->listTicked = on;
}

void TakeCredentials() {
  sim::AppStorageCredentials creds;
  creds.bucket = "upload";
  creds.host = "https://" + UploadStorage::Get().host();
  Face().SetStorageCredentials(creds);
  Face().Batch().SetStorage(&UploadStorage::Get().face, "upload", "", UploadStorage::Get().host());
  HttpManager::GetInstance().setClock([] { return time(nullptr) + 100000; });
  HttpManager::GetInstance().reqOssConfig();
  ASSERT_TRUE(WaitUntil([] { return HttpManager::GetInstance().writeCredentials().bucket == "upload"; }));
}

std::vector<std::wstring> Rows(ui::Window* w, const wchar_t* list) {
  std::vector<std::wstring> out;
  auto* l = dynamic_cast<ui::ListBox*>(w->FindControl(list));
  for (int i = 0; l && i < l->GetCount(); ++i) out.push_back(l->GetItemText(i));
  return out;
}

// The labels of one row of a list built from a layout.
std::wstring RowText(ui::Window* w, const wchar_t* list, int row, const wchar_t* label) {
  auto* l = dynamic_cast<ui::ListBox*>(w->FindControl(list));
  auto* box = l ? dynamic_cast<ui::Box*>(l->GetItemAt(static_cast<size_t>(row))) : nullptr;
  auto* c = box ? dynamic_cast<ui::Label*>(box->FindSubControl(label)) : nullptr;
  return c ? c->GetText() : L"<none>";
}

bool AllEnded() {
  for (const auto& t : TaskManager::GetInstance().getTasks())
    if (t->state != kUploadDone && t->state != kUploadFailed) return false;
  return !TaskManager::GetInstance().isRunning();
}

TEST(UploadWindow, OnePhoneDroppedFilesQueuedForItsPhoneAndItsHistory) {
  Arrange(3, {2});
  set_package_dump_tool(DumpTool());
  const std::string app = WriteFile("My App.APK", "an app's bytes " + std::to_string(getpid()));
  const std::string doc = WriteFile("report 1.txt", "plain text " + std::to_string(getpid()));
  const std::string empty = WriteFile("empty.bin", "");
  const std::string shortcut = WriteFile("desk.lnk", "shortcut");
  RunClient([&] {
    TakeCredentials();
    UploadForm* f = UploadForm::OpenForPhone(nullptr, "AC00001");
    ASSERT_NE(f, nullptr);
    ui::headless::Flush(f->GetHWND());
    EXPECT_EQ(TextOf(f, L"label_total"), L"已选择：0");
    auto* sub = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_file"));
    EXPECT_EQ(sub->GetCurSel(), 1) << "the drop hint first";
    ui::headless::DropFiles(f->GetHWND(), 200, 200,
                            {utf8_to_wide(shortcut), utf8_to_wide(app), utf8_to_wide(empty), utf8_to_wide(doc)});
    kit_test::Pump();
    EXPECT_EQ(sub->GetCurSel(), 0);
    ASSERT_TRUE(WaitUntil([f] { return f->reading() == 0; }));
    // The empty file is refused with its message and leaves the list.
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(Rows(f, L"file_list"), (std::vector<std::wstring>{L"my_app.apk", L"report_1.txt"}))
        << "the shortcut skipped, the empty file gone";
    EXPECT_EQ(TextOf(f, L"label_total"), L"已选择：2");
    ui::headless::SavePng(f->GetHWND(), ShotPath("upload_files"));

    const size_t installs = Face().Batch().Installs().size();
    const size_t before = TaskManager::GetInstance().getTasks().size();
    Click(f, L"btn_upload");
    EXPECT_TRUE(f->chosen().empty());
    EXPECT_EQ(sub->GetCurSel(), 1);
    EXPECT_TRUE(dynamic_cast<ui::Option*>(f->FindControl(L"tabitem_1"))->IsSelected());
    ASSERT_EQ(TaskManager::GetInstance().getTasks().size(), before + 2);
    ASSERT_TRUE(WaitUntil(AllEnded, 20000));
    kit_test::Pump();
    // The rows followed the queue in place.
    EXPECT_EQ(RowText(f, L"upload_list", static_cast<int>(before), L"label_progress"), L"已完成");
    EXPECT_EQ(RowText(f, L"upload_list", static_cast<int>(before) + 1, L"btn_again"), L"上传完成");
    ui::headless::SavePng(f->GetHWND(), ShotPath("upload_queue"));
    auto all = Face().Batch().Installs();
    ASSERT_EQ(all.size(), installs + 2);
    for (size_t i = installs; i < all.size(); ++i) {
      EXPECT_EQ(all[i]["instanceCodes"].size(), 1u);
      EXPECT_EQ(all[i]["instanceCodes"][0].asString(), "AC00001") << "its phone, ticked or not";
    }
    EXPECT_EQ(all[installs]["fileName"].asString(), "my_app.apk");
    EXPECT_EQ(all[installs]["autoInstall"].asInt(), 1);
    EXPECT_EQ(all[installs + 1]["fileType"].asInt(), 2) << "a plain document";
    EXPECT_EQ(all[installs + 1]["autoInstall"].asInt(), 0);

    // The history of its phone.
    Click(f, L"tabitem_2");
    ASSERT_TRUE(WaitUntil([f] { return f->history().size() >= 2; }));
    kit_test::Pump();
    Json::Value asked = Face().Batch().HistoryRequests().back();
    EXPECT_EQ(asked["instanceCodes"].size(), 1u);
    EXPECT_EQ(asked["instanceCodes"][0].asString(), "AC00001");
    EXPECT_EQ(asked["pageSize"].asInt(), 100);
    EXPECT_EQ(RowText(f, L"history_list", 0, L"label_name"), L"report_1.txt");
    EXPECT_EQ(RowText(f, L"history_list", 0, L"btn_again"), L"上传成功");
    EXPECT_EQ(RowText(f, L"history_list", 1, L"btn_again"), L"安装成功");
    ui::headless::SavePng(f->GetHWND(), ShotPath("upload_history"));
  });
  set_package_dump_tool("");
}

TEST(UploadWindow, TickedPhonesAtTheStartAndTheQueueGoesOnWithoutTheWindow) {
  Arrange(4, {1});
  set_package_dump_tool(DumpTool());
  const std::string slow = WriteFile("slow app.apk", std::string(200000, 'x') + std::to_string(getpid()) + kEmptyZip);
  RunClient([&] {
    TakeCredentials();
    UploadForm* f = UploadForm::OpenForTicked();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(UploadForm::OpenForTicked(), f) << "one window, raised";
    f->addFile(1, utf8_to_wide(slow));
    // Still read aside (its dump takes a second): the row says so and nothing can start yet.
    EXPECT_EQ(f->reading(), 1u);
    EXPECT_EQ(Rows(f, L"file_list"), (std::vector<std::wstring>{L"slow app.apk（读取中…）"}));
    const size_t before = TaskManager::GetInstance().getTasks().size();
    Click(f, L"btn_upload");
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 2000));
    ASSERT_TRUE(AnswerMsgBox(true, true));
    EXPECT_EQ(TaskManager::GetInstance().getTasks().size(), before);
    ASSERT_TRUE(WaitUntil([f] { return f->reading() == 0; }));
    EXPECT_EQ(Rows(f, L"file_list"), (std::vector<std::wstring>{L"slow_app.apk"}));

    // No phone ticked when it starts: refused, the file stays chosen.
    Tick("AC00001", false);
    Click(f, L"btn_upload");
    EXPECT_EQ(TaskManager::GetInstance().getTasks().size(), before);
    EXPECT_EQ(f->chosen().size(), 1u);
    // The phones ticked now are the targets, not those of the opening.
    Tick("AC00002", true);
    Tick("AC00004", true);
    const size_t installs = Face().Batch().Installs().size();
    Click(f, L"btn_upload");
    ASSERT_EQ(TaskManager::GetInstance().getTasks().size(), before + 1);
    // The window closes at once; the queue finishes the task.
    HWND h = f->GetHWND();
    ::PostMessage(h, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
    ASSERT_TRUE(WaitUntil(AllEnded, 20000));
    EXPECT_EQ(TaskManager::GetInstance().getTasks().back()->state, kUploadDone);
    auto all = Face().Batch().Installs();
    ASSERT_EQ(all.size(), installs + 1);
    EXPECT_EQ(all.back()["instanceCodes"].size(), 2u);
    EXPECT_EQ(all.back()["instanceCodes"][0].asString(), "AC00002");
    EXPECT_EQ(all.back()["instanceCodes"][1].asString(), "AC00004");

    // A later window shows the queue, and the history of the phones ticked when the tab is chosen.
    UploadForm* again = UploadForm::OpenForTicked();
    ASSERT_NE(again, nullptr);
    Click(again, L"tabitem_1");
    EXPECT_EQ(dynamic_cast<ui::ListBox*>(again->FindControl(L"upload_list"))->GetCount(),
              static_cast<int>(TaskManager::GetInstance().getTasks().size()));
    for (int i = 0; i < 130; ++i) {
      Json::Value row(Json::objectValue);
      row["id"] = 10000 + i;
      row["instanceCode"] = "AC00004";
      row["instanceName"] = "云机4";
      row["fileName"] = "old" + std::to_string(i) + ".txt";
      row["status"] = 1;
      Face().Batch().AddHistory(row);
    }
    Tick("AC00002", false);
    Click(again, L"tabitem_2");
    ASSERT_TRUE(WaitUntil([again] { return !again->history().empty(); }));
    EXPECT_EQ(again->history().size(), 100u) << "the first page of 100 rows only";
    Json::Value asked = Face().Batch().HistoryRequests().back();
    ASSERT_EQ(asked["instanceCodes"].size(), 1u);
    EXPECT_EQ(asked["instanceCodes"][0].asString(), "AC00004");
  });
  set_package_dump_tool("");
}

// The main window without its phone-list request.
class QuietMain : public MainForm {
 public:
  QuietMain() : MainForm(false) { loadListOnInit_ = false; }
};

TEST(UploadWindow, TheMainWindowsBatchMenuOpensOneWindowForTheTickedPhones) {
  Arrange(2, {1});
  RunClient([] {
    batch::register_batch_openers();
    static bool views = (register_video_views(), true);
    (void)views;
    auto* main = new QuietMain();
    ASSERT_TRUE(main->Create(nullptr, L"MainForm", 0xCE0000, 0));
    PAD_SELECT_INFO info;
    info.checkedCount = 1;
    auto* wm = nim_comp::WindowsManager::GetInstance();
    main->batchMenuAction(L"menu_batch_upload", info);
    ASSERT_EQ(wm->GetWindowsByClassName(UploadForm::kClassName).size(), 1u);
    auto* f = dynamic_cast<UploadForm*>(wm->GetWindowsByClassName(UploadForm::kClassName).front());
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->deviceId().empty()) << "the ticked phones' window";
    main->batchMenuAction(L"menu_batch_upload", info);
    EXPECT_EQ(wm->GetWindowsByClassName(UploadForm::kClassName).size(), 1u) << "raised, not a second one";
    account::set_form_opener(form_class::kUploadForm, nullptr);
  });
}

// The ticked phones' window has no owner: a sign-out closes it with the files chosen in it and the
// account's upload history it shows, so the next account finds neither. A window for one phone goes
// with its phone window.
TEST(UploadWindow, ASignOutClosesTheTickedPhonesWindow) {
  Arrange(2, {1});
  const std::string chosen = WriteFile("signout.txt", "chosen before the sign-out");
  RunClient([&] {
    batch::register_batch_openers();
    static bool views = (register_video_views(), true);
    (void)views;
    auto* main = new QuietMain();
    ASSERT_TRUE(main->Create(nullptr, L"MainForm", 0xCE0000, 0));
    PAD_SELECT_INFO info;
    info.checkedCount = 1;
    main->batchMenuAction(L"menu_batch_upload", info);
    auto* wm = nim_comp::WindowsManager::GetInstance();
    ASSERT_EQ(wm->GetWindowsByClassName(UploadForm::kClassName).size(), 1u);
    auto* f = dynamic_cast<UploadForm*>(wm->GetWindowsByClassName(UploadForm::kClassName).front());
    ASSERT_NE(f, nullptr);
    f->addFile(1, utf8_to_wide(chosen));
    ASSERT_TRUE(WaitUntil([f] { return f->reading() == 0 && f->chosen().size() == 1; }));
    HWND h = f->GetHWND();

    main->Logout(true, L"");
    kit_test::Pump();
    EXPECT_FALSE(::IsWindow(h)) << "the upload window outlived the sign-out";
    EXPECT_TRUE(wm->GetWindowsByClassName(UploadForm::kClassName).empty());
    account::set_form_opener(form_class::kUploadForm, nullptr);
    set_sign_out_hook(nullptr);
  });
}

}  // namespace
