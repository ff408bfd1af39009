// Local stores of the application core: the per-user XML file, the ini files and tool lists, the
// sealing of secrets, the per-account lock across processes, folder tidying and the encrypted
// database.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <tinyxml2.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <thread>

#include "core/config_manager.h"
#include "core/main_thread.h"
#include "core/secret_box.h"
#include "core/static_tables.h"
#include "core/storage_manager.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "core_env.h"
#include "ndb/sqlite_db.h"

using core_test::CoreEnv;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new CoreEnv(false));

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Fresh(const std::string& name) {
  static int n = 0;
  std::string dir = CoreEnv::Get()->root() + "/" + name + std::to_string(++n);
  mkdir(dir.c_str(), 0700);
  return dir;
}

TEST(StorageManager, FreshFileDefaultsAndRoundTrips) {
  StorageManager store;
  std::string path = Fresh("xml") + "/sub/user_1.xml";
  store.open(path);
  std::string text = Slurp(path);
  EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos);
  EXPECT_NE(text.find("<userDefaultRoot/>"), std::string::npos);
  EXPECT_EQ(store.getInt("quality_level", 2), 2);
  EXPECT_EQ(store.getStringOrEmpty("nothing"), "");

  store.setInt("quality_level", 3);
  store.setBool("setting_exit", false);
  store.setDouble("pad_percent_size", 56.25);
  store.setString("nick", "小明");
  EXPECT_EQ(store.getInt("quality_level", 2), 3);
  EXPECT_FALSE(store.getBool("setting_exit", true));
  EXPECT_FLOAT_EQ(store.getFloat("pad_percent_size", 0), 56.25f);
  EXPECT_EQ(store.getString("nick", ""), "小明");
  EXPECT_NE(Slurp(path).find("<quality_level>3</quality_level>"), std::string::npos);

  store.setString("flag", "True");
  EXPECT_FALSE(store.getBool("flag", true));  // only "true" is true

  std::string before = Slurp(path);
  store.removeKey("absent");
  EXPECT_EQ(Slurp(path), before);
  store.removeKey("nick");
  EXPECT_EQ(store.getString("nick", "gone"), "gone");
}

TEST(StorageManager, DuplicatesBrokenFilesAndDeletedFiles) {
  StorageManager store;
  std::string path = Fresh("xml") + "/user_2.xml";
  {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?><userDefaultRoot><k>1</k><k>2</k></userDefaultRoot>";
  }
  store.open(path);
  EXPECT_EQ(store.getInt("k", 0), 1);
  store.setInt("k", 5);
  EXPECT_NE(Slurp(path).find("<k>2</k>"), std::string::npos);
  EXPECT_EQ(store.getInt("k", 0), 5);

  {
    std::ofstream out(path);
    out << "<<< not xml";
  }
  EXPECT_EQ(store.getInt("k", 9), 9);
  store.setInt("fresh", 1);
  EXPECT_EQ(store.getInt("k", 9), 9);
  EXPECT_EQ(store.getInt("fresh", 0), 1);

  unlink(path.c_str());
  store.setInt("after", 4);
  EXPECT_EQ(store.getInt("after", 0), 4);
  EXPECT_EQ(store.getInt("fresh", 0), 0);
}

TEST(StorageManager, ConcurrentWritersLoseNothing) {
  StorageManager store;
  store.open(Fresh("xml") + "/user_3.xml");
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kKeys; ++i) store.setInt(("k" + std::to_string(t) + "_" + std::to_string(i)).c_str(), i);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kKeys; ++i)
      EXPECT_EQ(store.getInt(("k" + std::to_string(t) + "_" + std::to_string(i)).c_str(), -1), i);
}

// Every value reads back byte for byte, and no value or nested markup breaks the file for the
// keys around it.
TEST(StorageManager, EveryValueReadsBackAsWritten) {
  StorageManager store;
  std::string path = Fresh("xml") + "/user_4.xml";
  ASSERT_TRUE(store.open(path));
  ASSERT_TRUE(store.setString("before", "kept"));
  const std::string values[] = {
      "",
      " ",
      "   \t  ",
      "\n",
      "\r",
      "\r\n",
      "line one\r\nline two\rthree\n",
      " padded ",
      "<b>bold</b>",
      "<?xml version=\"1.0\"?><userDefaultRoot/>",
      "]]> & &amp; &#13; <!-- -->",
      "\"quoted\" 'single'",
      "小明 😀",
      "sealed1:QUJD+/==",
  };
  int n = 0;
  for (const auto& v : values) {
    SCOPED_TRACE(testing::PrintToString(v));
    std::string key = "value_" + std::to_string(++n);
    ASSERT_TRUE(store.setString(key.c_str(), v.c_str()));
    EXPECT_EQ(store.getString(key.c_str(), "<absent>"), v);
    StorageManager other;  // a fresh reader of the same file
    other.open(path);
    EXPECT_EQ(other.getString(key.c_str(), "<absent>"), v);
    EXPECT_EQ(other.getString("before", ""), "kept");
  }
  // An element inside a key's text (written by hand or by another program) is not the value, and
  // the next write keeps the file readable with every other key.
  {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<userDefaultRoot><a>x<inner>y</inner>z</a><b><c/></b><token>T</token>"
           "</userDefaultRoot>";
  }
  EXPECT_EQ(store.getString("a", ""), "xz");
  EXPECT_EQ(store.getString("b", "<absent>"), "");
  ASSERT_TRUE(store.setString("b", "new value with spaces"));
  ASSERT_TRUE(store.setString("a", "again"));
  EXPECT_EQ(store.getString("b", ""), "new value with spaces");
  EXPECT_EQ(store.getString("a", ""), "again");
  EXPECT_EQ(store.getString("token", ""), "T");
  // An empty value is present: the string reader gives it, the number readers their default.
  ASSERT_TRUE(store.setString("empty", ""));
  EXPECT_EQ(store.getString("empty", "def"), "");
  EXPECT_EQ(store.getInt("empty", 7), 7);
}

// A key that is not an XML name is refused and never reaches the file; the file and its sealed
// token stay readable.
TEST(StorageManager, KeysThatAreNotXmlNamesAreRefused) {
  StorageManager store;
  std::string path = Fresh("xml") + "/user_5.xml";
  ASSERT_TRUE(store.open(path));
  ASSERT_TRUE(store.setString("token", "sealed1:AAAA"));
  const char* refused[] = {"", "1abc", "-x", ".x", "a b", "a<b", "a>b", "a&b", "a/b", "a=b", "a\"b",
                           "a\nb", "x:y", "\xC3", "\xFF\xFE", "\xE4\xB8"};
  for (const char* key : refused) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    EXPECT_FALSE(store.setString(key, "v"));
    EXPECT_FALSE(store.setInt(key, 1));
    EXPECT_FALSE(store.removeKey(key));
    EXPECT_EQ(store.getString(key, "def"), "def");
  }
  EXPECT_FALSE(store.setString(nullptr, "v"));
  EXPECT_EQ(store.getString("token", ""), "sealed1:AAAA");
  const char* accepted[] = {"a", "_a", "a1", "a-b.c", "sort_deivce_tree", "设置"};
  for (const char* key : accepted) {
    EXPECT_TRUE(store.setString(key, "v")) << key;
    EXPECT_EQ(store.getString(key, ""), "v") << key;
  }
  tinyxml2::XMLDocument doc;
  EXPECT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
}

// A value XML 1.0 cannot carry (a control character other than TAB, LF and CR) is refused and the
// write reported as failed: the key keeps what it had, and everything stored reads back byte for
// byte.
TEST(StorageManager, ValuesThatCannotReadBackAreRefused) {
  StorageManager store;
  std::string path = Fresh("xmlvalue") + "/user_6.xml";
  ASSERT_TRUE(store.open(path));
  struct Case {
    std::string value;
    bool stored;
  };
  const Case cases[] = {
      {"a\x0B" "b", false},  {std::string("\x01"), false}, {"x\x1Fy", false}, {"\x0C", false},
      {"\x1B[0m", false},     {std::string("a\0b", 3), false},
      {"tab\there", true},    {"line\nfeed\r\n", true},   {"\t", true},      {"&<>\"'", true},
      {"中文 \x7F", true},    {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    ASSERT_TRUE(store.setString("note", "before"));
    ASSERT_TRUE(store.setValues({{"other", "kept"}}));
    if (c.value.find('\0') == std::string::npos) {
      EXPECT_EQ(store.setString("note", c.value.c_str()), c.stored);
    }
    EXPECT_EQ(store.setValues({{"other", "changed"}, {"note", c.value}}), c.stored);
    EXPECT_EQ(store.getString("note", "missing"), c.stored ? c.value : "before");
    EXPECT_EQ(store.getString("other", "missing"), c.stored ? "changed" : "kept") << "one refused value, no write";
  }
  tinyxml2::XMLDocument doc;
  EXPECT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
}

// Two running clients write one basicCfg.ini and one per-user file at once: 200 keys each, every
// one kept, every write reported as done.
TEST(SharedFiles, TwoProcessesWritingAtOnceLoseNothing) {
  std::string dir = Fresh("shared");
  std::string ini = dir + "/basicCfg.ini", xml = dir + "/user_1.xml";
  constexpr int kKeys = 200;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(2);  // both start when the pipe closes
      CProfile profile;
      profile.SetPath(ini);
      StorageManager store;
      if (!store.open(xml)) _exit(3);
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "W" + std::to_string(w) + "_" + std::to_string(i);
        if (!profile.WriteInt("CONFIG", key, i)) _exit(4);
        if (!store.setInt(key.c_str(), i)) _exit(5);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  CProfile profile;
  profile.SetPath(ini);
  StorageManager store;
  store.open(xml);
  int iniKept = 0, xmlKept = 0;
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < kKeys; ++i) {
      std::string key = "W" + std::to_string(w) + "_" + std::to_string(i);
      iniKept += profile.GetInt("CONFIG", key, -1) == i;
      xmlKept += store.getInt(key.c_str(), -1) == i;
    }
  EXPECT_EQ(iniKept, 2 * kKeys);
  EXPECT_EQ(xmlKept, 2 * kKeys);
  // No temporary file is left behind.
  int others = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    others += name != "basicCfg.ini" && name != "user_1.xml" && name != "basicCfg.ini.lock" && name != "user_1.xml.lock";
  }
  EXPECT_EQ(others, 0);
}

// A write that cannot reach the disk (here: the file-size limit) is reported as failed, and the
// file keeps what it had.
TEST(SharedFiles, FailedWritesAreReportedAsFailed) {
  std::string dir = Fresh("limited");
  std::string ini = dir + "/c.ini", xml = dir + "/u.xml";
  {
    CProfile profile;
    profile.SetPath(ini);
    ASSERT_TRUE(profile.WriteInt("CONFIG", "A", 1));
    StorageManager store;
    ASSERT_TRUE(store.open(xml));
    ASSERT_TRUE(store.setInt("a", 1));
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {512, 512};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    CProfile profile;
    profile.SetPath(ini);
    StorageManager store;
    store.open(xml);
    std::string big(4096, 'x');
    if (profile.WriteString("CONFIG", "B", big)) _exit(3);
    if (store.setString("b", big.c_str())) _exit(4);
    if (!profile.WriteInt("CONFIG", "A", 2) || !store.setInt("a", 2)) _exit(5);  // small ones still go
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  CProfile profile;
  profile.SetPath(ini);
  StorageManager store;
  store.open(xml);
  EXPECT_EQ(profile.GetInt("CONFIG", "A", 0), 2);
  EXPECT_EQ(profile.GetString("CONFIG", "B", "none"), "none");
  EXPECT_EQ(store.getInt("a", 0), 2);
  EXPECT_EQ(store.getString("b", "none"), "none");
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.path().extension() != ".lock";
  EXPECT_EQ(files, 2);  // no temporary file left
}

TEST(Configuration, ProgramIniAndUserSettings) {
  auto& cfg = ConfigManager::GetInstance();
  EXPECT_EQ(cfg.getChannelCode(), "test-channel");
  EXPECT_EQ(cfg.getAppVersion(), "1.0.46");
  EXPECT_EQ(cfg.getDatabaseKey(), md5_hex("phonedesk.exe"));
  EXPECT_EQ(cfg.getDataDir(), CoreEnv::Get()->root() + "/XDG_DATA_HOME/Ombrel");
  EXPECT_EQ(cfg.getCacheDir(), CoreEnv::Get()->root() + "/XDG_CACHE_HOME/Ombrel/cache");
  EXPECT_EQ(cfg.getDeviceId().size(), 17u);
  // A phone number never leaves the configuration folder.
  EXPECT_EQ(cfg.userFilePath("../../x"), cfg.getConfigDir() + "/user_%2E%2E%2F%2E%2E%2Fx.xml");

  CProfile ini;
  std::string path = Fresh("ini") + "/c.ini";
  ini.SetPath(path);
  EXPECT_EQ(ini.GetString("CONFIG", "CHANNEL", "ombrel"), "ombrel");
  EXPECT_TRUE(ini.WriteInt("CONFIG", "A", 7));
  EXPECT_TRUE(ini.WriteString("OTHER", "B", "text"));
  EXPECT_TRUE(ini.WriteInt("CONFIG", "C", 9));
  EXPECT_TRUE(ini.WriteInt("CONFIG", "A", 8));
  EXPECT_EQ(ini.GetInt("CONFIG", "A", 0), 8);
  EXPECT_EQ(ini.GetInt("CONFIG", "C", 0), 9);
  EXPECT_EQ(ini.GetString("OTHER", "B", ""), "text");
  EXPECT_EQ(ini.GetString("CONFIG", "long", std::string(400, 'x')).size(), 259u);

  cfg.loadUserSettings("13800000001");
  auto& store = StorageManager::GetInstance();
  store.setInt("paste_lines", 0);
  load_user_settings();
  EXPECT_EQ(user_settings().paste_lines, 1);
  UserSettings s = user_settings();
  s.window_width = 0;
  s.pad_x = -3;
  set_user_settings(s);
  save_user_settings();
  EXPECT_EQ(user_settings().window_width, 405);
  EXPECT_EQ(store.getInt("window_width", 0), 405);
  EXPECT_EQ(store.getInt("pad_x", -1), 0);
  EXPECT_EQ(store.getInt("key_close_window", 0), 593);
}

TEST(Configuration, ToolLists) {
  auto& ini = ConfigManager::GetInstance().settingsProfile();
  struct Case {
    const char* name;
    std::vector<int> top, right, retain;  // as stored
    std::vector<int32_t> wantTop, wantRight, wantRetain;
  };
  std::vector<int32_t> defaultRight;
  for (int i = 0; i < 14; ++i) defaultRight.push_back(kToolBarTools[i].type);
  const Case cases[] = {
      {"480 7 480 gets 448 on the right", {480, 7, 480}, {}, {}, {480, 480}, {448}, {}},
      {"448 already retained", {32}, {}, {448}, {32}, {}, {448}},
      {"all empty resets", {}, {}, {}, {480, 512}, defaultRight, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto put = [&](const char* count, const char* section, const std::vector<int>& v) {
      ini.WriteInt("CONFIG", count, static_cast<int>(v.size()));
      for (size_t i = 0; i < v.size(); ++i) ini.WriteInt(section, "ID" + std::to_string(i + 1), v[i]);
    };
    put("TOTAL_T_TOOL", "TOPTOOL", c.top);
    put("TOTAL_R_TOOL", "RIGHTTOOL", c.right);
    put("TOTAL_RETAIN_TOOL", "RETAIN_TOOL", c.retain);
    load_tool_lists();
    ToolLists lists = tool_lists();
    EXPECT_EQ(lists.top, c.wantTop);
    EXPECT_EQ(lists.right, c.wantRight);
    EXPECT_EQ(lists.retain, c.wantRetain);
  }
  EXPECT_EQ(ini.GetInt("CONFIG", "TOTAL_R_TOOL", 0), 14);  // the reset was written back
  // Damaged counts read as at most one entry per tool, never as hours of reading.
  for (int i = 1; i <= 40; ++i) ini.WriteInt("TOPTOOL", "ID" + std::to_string(i), 32);
  ini.WriteInt("CONFIG", "TOTAL_T_TOOL", 2000000000);
  ini.WriteInt("CONFIG", "TOTAL_R_TOOL", -7);
  ini.WriteInt("CONFIG", "TOTAL_RETAIN_TOOL", 2147483647);
  load_tool_lists();
  ToolLists capped = tool_lists();
  EXPECT_EQ(capped.top.size(), static_cast<size_t>(kMaxToolPositions));
  EXPECT_TRUE(capped.right.empty());
  EXPECT_EQ(capped.retain, std::vector<int32_t>{448});  // left from the second case
  ASSERT_NE(find_tool_by_type(352), nullptr);
  EXPECT_STREQ(find_tool_by_type(352)->control, "opt_fold_keypos");
  EXPECT_EQ(find_tool_by_type(0), nullptr);
}

// basicCfg.ini as a user may have it: whole files, each loaded as at sign-in.
TEST(Configuration, ToolListFiles) {
  auto& ini = ConfigManager::GetInstance().settingsProfile();
  const std::vector<int32_t> defaultTop{480, 512},
      defaultRight{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file at all
    std::vector<int32_t> top, right, retain;
    bool rewritten;  // the defaults were written back at once
  };
  const Case cases[] = {
      {"no file", nullptr, defaultTop, defaultRight, {}, true},
      {"eight tools without 448",
       "[CONFIG]\nTOTAL_T_TOOL=2\nTOTAL_R_TOOL=6\nTOTAL_RETAIN_TOOL=8\n[TOPTOOL]\nID1=480\nID2=512\n"
       "[RIGHTTOOL]\nID1=32\nID2=64\nID3=96\nID4=128\nID5=160\nID6=192\n"
       "[RETAIN_TOOL]\nID1=224\nID2=256\nID3=288\nID4=320\nID5=352\nID6=384\nID7=416\nID8=9\n",
       {480, 512}, {32, 64, 96, 128, 160, 192, 448}, {224, 256, 288, 320, 352, 384, 416}, false},
      {"an id 1000", "[CONFIG]\nTOTAL_T_TOOL=2\nTOTAL_R_TOOL=2\n[TOPTOOL]\nID1=1000\nID2=480\n[RIGHTTOOL]\nID1=448\nID2=1000\n",
       {480}, {448}, {}, false},
      {"three on top", "[CONFIG]\nTOTAL_T_TOOL=3\nTOTAL_R_TOOL=1\n[TOPTOOL]\nID1=480\nID2=512\nID3=32\n[RIGHTTOOL]\nID1=448\n",
       {480, 512, 32}, {448}, {}, false},
      {"a tool missing (64 nowhere)",
       "[CONFIG]\nTOTAL_T_TOOL=2\nTOTAL_R_TOOL=13\nTOTAL_RETAIN_TOOL=0\n[TOPTOOL]\nID1=480\nID2=512\n[RIGHTTOOL]\n"
       "ID1=32\nID2=96\nID3=128\nID4=160\nID5=192\nID6=224\nID7=256\nID8=288\nID9=320\nID10=352\nID11=384\n"
       "ID12=416\nID13=448\n",
       {480, 512}, {32, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, {}, false},
      {"only unknown ids", "[CONFIG]\nTOTAL_T_TOOL=1\n[TOPTOOL]\nID1=1000\n", defaultTop, defaultRight, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(ini.Path().c_str());
    if (c.file) std::ofstream(ini.Path()) << c.file;
    load_tool_lists();
    ToolLists lists = tool_lists();
    EXPECT_EQ(lists.top, c.top);
    EXPECT_EQ(lists.right, c.right);
    EXPECT_EQ(lists.retain, c.retain);
    EXPECT_EQ(ini.GetInt("CONFIG", "TOTAL_R_TOOL", 0) == 14 && ini.GetInt("RIGHTTOOL", "ID14", 0) == 448,
              c.rewritten);
  }
  // Saving writes the three lists with one rewrite; keys past a count stay and are ignored.
  ToolLists lists;
  lists.top = {32};
  lists.right = {64, 448};
  lists.retain = {480};
  set_tool_lists(lists);
  ASSERT_TRUE(save_tool_lists());
  load_tool_lists();
  EXPECT_EQ(tool_lists().top, lists.top);
  EXPECT_EQ(tool_lists().right, lists.right);
  EXPECT_EQ(tool_lists().retain, lists.retain);
  EXPECT_EQ(ini.GetInt("RIGHTTOOL", "ID3", 0), 96);  // left from the defaults
}

// The settings file as Save leaves it: the 49 keys in the file's order with their texts, written
// with one replacement of the file, and read back as they were.
TEST(Configuration, SaveWritesTheKeysInOrderOnceAndReadsThemBack) {
  auto& cfg = ConfigManager::GetInstance();
  cfg.loadUserSettings("13800000041");
  auto& store = StorageManager::GetInstance();
  // A file from before: two settings in the wrong order among the account's own keys.
  store.setString("phone_number", "13800000041");
  store.setDouble("pad_percent_size", 30);
  store.setInt("preview_quality", 1);
  store.setString("uuid", "u-1");

  UserSettings s;  // every key away from its default
  s.sync_delay_time = 17, s.sync_page_device = true, s.enable_sync_close = true, s.enable_sync_delay = true;
  s.enable_sync_task_hint = true, s.setting_exit = false, s.setting_camera = true, s.setting_misc = true;
  s.screenDirection = 1, s.setting_screen = false, s.setting_rotation = false, s.setting_position = false;
  s.setting_center = true, s.setting_sound = false, s.setting_scale = false, s.mouse_rbtn_back = true;
  s.key_esc_back = true, s.hide_keyboard = true, s.last_window_size = false, s.arrange_by_window_size = false;
  s.cover_toolbar = true, s.expire_flashing = true, s.show_version_model = false, s.show_device_id = false;
  s.pull_stream_mode = true, s.local_ime = false, s.only_open_one = true, s.auto_align = true;
  s.pad_x = 11, s.pad_y = 12, s.window_width = 300, s.window_height = 500, s.align_columns = 7;
  s.quality_level = 3, s.preview_quality = 2, s.pad_percent_size = 40.5f, s.fold_search = true;
  s.sort_deivce_tree = 1, s.sort_active_tree = 2, s.view_direction = 0, s.view_scale = 4, s.paste_lines = 5;
  s.key_conflict_hint = false, s.key_close_window = 0x0241, s.key_align_window = 0x0442, s.key_sync_switch = 0x0143;
  s.key_boss = 0x0644, s.key_prev = 0x0845, s.key_next = 0x0346;
  set_user_settings(s);

  const std::pair<const char*, const char*> want[] = {
      {"sync_delay_time", "17"}, {"sync_page_device", "true"}, {"enable_sync_close", "true"},
      {"enable_sync_delay", "true"}, {"enable_sync_task_hint", "true"}, {"setting_exit", "false"},
      {"setting_camera", "true"}, {"setting_misc", "true"}, {"screenDirection", "1"}, {"setting_screen", "false"},
      {"setting_rotation", "false"}, {"setting_position", "false"}, {"setting_center", "true"},
      {"setting_sound", "false"}, {"setting_scale", "false"}, {"mouse_rbtn_back", "true"},
      {"key_esc_back", "true"}, {"hide_keyboard", "true"}, {"last_window_size", "false"},
      {"arrange_by_window_size", "false"}, {"cover_toolbar", "true"}, {"expire_flashing", "true"},
      {"show_version_model", "false"}, {"show_device_id", "false"}, {"pull_stream_mode", "true"},
      {"local_ime", "false"}, {"only_open_one", "true"}, {"auto_align", "true"}, {"pad_x", "11"}, {"pad_y", "12"},
      {"window_width", "300"}, {"window_height", "500"}, {"align_columns", "7"}, {"quality_level", "3"},
      {"preview_quality", "2"}, {"pad_percent_size", "40.500000"}, {"fold_search", "true"},
      {"sort_deivce_tree", "1"}, {"sort_active_tree", "2"}, {"view_direction", "0"}, {"view_scale", "4"},
      {"paste_lines", "5"}, {"key_conflict_hint", "false"}, {"key_close_window", "577"},
      {"key_align_window", "1090"}, {"key_sync_switch", "323"}, {"key_boss", "1604"}, {"key_prev", "2117"},
      {"key_next", "838"},
  };
  static_assert(std::size(want) == 49);

  // Count the replacements of the file (each one is a rename into the folder).
  std::string file = store.path();
  std::string dir = file.substr(0, file.rfind('/')), name = file.substr(file.rfind('/') + 1);
  int fd = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  ASSERT_TRUE(save_user_settings());
  int replaced = 0;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      if ((ev->mask & IN_MOVED_TO) && ev->len && name == ev->name) ++replaced;
      p += sizeof(inotify_event) + ev->len;
    }
  close(fd);
  EXPECT_EQ(replaced, 1);

  tinyxml2::XMLDocument xml;
  ASSERT_EQ(xml.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
  std::vector<std::pair<std::string, std::string>> keys;
  for (auto* e = xml.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
    keys.emplace_back(e->Name(), e->GetText() ? e->GetText() : "");
  // The account's keys keep their places; the settings stand together, in order, where the first
  // of them stood.
  ASSERT_EQ(keys.size(), 49u + 2u);
  EXPECT_EQ(keys[0].first, "phone_number");
  EXPECT_EQ(keys.back().first, "uuid");
  for (size_t i = 0; i < 49; ++i) {
    EXPECT_EQ(keys[i + 1].first, want[i].first) << i;
    EXPECT_EQ(keys[i + 1].second, want[i].second) << want[i].first;
  }

  set_user_settings(UserSettings());
  load_user_settings();
  auto again = user_settings_texts(user_settings());
  ASSERT_EQ(again.size(), 49u);
  for (size_t i = 0; i < 49; ++i) EXPECT_EQ(again[i].second, want[i].second) << want[i].first;
}

// A settings file written by hand or by a damaged program: a value reads as the store reads a
// number (its leading digits, 0 for none); only a value that would do harm is brought into range.
TEST(Configuration, HostileSettingsFileIsBroughtIntoRange) {
  auto& cfg = ConfigManager::GetInstance();
  cfg.loadUserSettings("13800000042");
  struct Case {
    const char* key;
    const char* stored;
    std::function<double(const UserSettings&)> field;
    double want;
  };
  const Case cases[] = {
      // Bounded: a column count of 0 divides by zero, a quality outside the preset table indexes
      // past it, a window of no size or of a size no screen has is not made.
      {"align_columns", "0", [](const UserSettings& s) { return s.align_columns; }, 1},
      {"align_columns", "-3", [](const UserSettings& s) { return s.align_columns; }, 1},
      {"align_columns", "150", [](const UserSettings& s) { return s.align_columns; }, 99},
      {"quality_level", "7", [](const UserSettings& s) { return s.quality_level; }, 4},
      {"quality_level", "-1", [](const UserSettings& s) { return s.quality_level; }, 0},
      {"preview_quality", "3", [](const UserSettings& s) { return s.preview_quality; }, 2},
      {"window_width", "-5", [](const UserSettings& s) { return s.window_width; }, 405},
      {"window_height", "-1", [](const UserSettings& s) { return s.window_height; }, 720},
      {"window_width", "12000", [](const UserSettings& s) { return s.window_width; }, 9999},
      {"window_height", "99999999999999999999", [](const UserSettings& s) { return s.window_height; }, 9999},
      {"key_close_window", "70000", [](const UserSettings& s) { return s.key_close_window; }, 593},
      {"key_boss", "-1", [](const UserSettings& s) { return s.key_boss; }, 0},
      {"key_prev", "2117", [](const UserSettings& s) { return s.key_prev; }, 2117},  // Win+E stays
      {"paste_lines", "0", [](const UserSettings& s) { return s.paste_lines; }, 1},
      // No number a field can hold: the default.
      {"pad_percent_size", "nan", [](const UserSettings& s) { return s.pad_percent_size; }, 56.25},
      {"pad_percent_size", "-inf", [](const UserSettings& s) { return s.pad_percent_size; }, 56.25},
      {"pad_percent_size", "1e300", [](const UserSettings& s) { return s.pad_percent_size; }, 56.25},
      {"align_columns", "", [](const UserSettings& s) { return s.align_columns; }, 2},
      // Read as stored: the leading number, 0 for none, and no range of their own.
      {"pad_percent_size", "3", [](const UserSettings& s) { return s.pad_percent_size; }, 3},
      {"pad_percent_size", "130.5", [](const UserSettings& s) { return s.pad_percent_size; }, 130.5},
      {"pad_percent_size", "40.5px", [](const UserSettings& s) { return s.pad_percent_size; }, 40.5},
      {"align_columns", "3 columns", [](const UserSettings& s) { return s.align_columns; }, 3},
      {"sort_active_tree", "12abc", [](const UserSettings& s) { return s.sort_active_tree; }, 12},
      {"view_direction", "abc", [](const UserSettings& s) { return s.view_direction; }, 0},
      {"quality_level", "3x", [](const UserSettings& s) { return s.quality_level; }, 3},
      {"screenDirection", "9", [](const UserSettings& s) { return s.screenDirection; }, 9},
      {"sync_delay_time", "-2", [](const UserSettings& s) { return s.sync_delay_time; }, -2},
      {"sync_delay_time", "12345", [](const UserSettings& s) { return s.sync_delay_time; }, 12345},
      {"sync_delay_time", "99999999999", [](const UserSettings& s) { return s.sync_delay_time; }, INT_MAX},
      {"pad_x", "-40", [](const UserSettings& s) { return s.pad_x; }, -40},
  };
  auto& store = StorageManager::GetInstance();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    ASSERT_TRUE(store.setString(c.key, c.stored));
    load_user_settings();
    EXPECT_DOUBLE_EQ(c.field(user_settings()), c.want);
  }
  // All at once, and what Save then writes is in range too.
  ASSERT_TRUE(store.setValues({{"align_columns", "0"}, {"pad_percent_size", "NaN"}, {"quality_level", "7"},
                               {"window_width", "-20"}, {"window_height", "-30"}, {"preview_quality", "-4"}}));
  load_user_settings();
  ASSERT_TRUE(save_user_settings());
  EXPECT_EQ(store.getInt("align_columns", 0), 1);
  EXPECT_EQ(store.getString("pad_percent_size", ""), "56.250000");
  EXPECT_EQ(store.getInt("quality_level", 0), 4);
  EXPECT_EQ(store.getInt("window_width", 0), 405);
  EXPECT_EQ(store.getInt("window_height", 0), 720);
  EXPECT_EQ(store.getInt("preview_quality", -1), 0);
}

TEST(Configuration, ParseUserInfoAndSealedToken) {
  Json::Value data;
  Json::Reader().parse(R"({"id":9007199254740993,"token":"T-1","phoneNumber":"13800000002","isVoice":"0",
                          "sex":2,"password":"md5x","nickName":"n"})",
                       data);
  UserInfo u;
  u.password = "typed";
  auto& cfg = ConfigManager::GetInstance();
  cfg.parseUserInfo(u, data);
  EXPECT_EQ(u.id, 9007199254740993LL);
  EXPECT_EQ(u.isVoice, 0);
  EXPECT_EQ(u.status, 0);
  EXPECT_EQ(u.sex, 2);
  EXPECT_EQ(u.md5Password, "md5x");
  EXPECT_EQ(u.password, "typed");
  EXPECT_EQ(seconds_since(u.loginTime) < 5, true);

  cfg.saveLoginUser(u);
  UserInfo current;
  cfg.getUserInfo(current);
  EXPECT_TRUE(current.signedIn);
  EXPECT_EQ(current.token, "T-1");
  std::string file = Slurp(cfg.userFilePath("13800000002"));
  EXPECT_EQ(file.find("T-1"), std::string::npos);  // the token is sealed in the file
  auto& store = StorageManager::GetInstance();
  EXPECT_EQ(cfg.secrets().Open(store.getStringOrEmpty("token")), "T-1");
  EXPECT_EQ(store.getInt("id", 0), static_cast<int32_t>(9007199254740993LL));
  EXPECT_FALSE(cfg.isAccountFree("13800000002"));  // saveLoginUser took the account
  cfg.unlockAccount();
  EXPECT_TRUE(cfg.isAccountFree("13800000002"));
}

TEST(SecretBox, SealsAndRefusesForeignText) {
  std::string dir = Fresh("box");
  SecretBox box(dir + "/k/secret.key"), other(dir + "/other.key");
  std::string sealed = box.Seal("pa55word");
  EXPECT_TRUE(SecretBox::IsSealed(sealed));
  EXPECT_EQ(sealed.find("pa55word"), std::string::npos);
  EXPECT_NE(box.Seal("pa55word"), sealed);  // fresh nonce each time
  EXPECT_EQ(box.Open(sealed), "pa55word");
  EXPECT_EQ(SecretBox(dir + "/k/secret.key").Open(sealed), "pa55word");  // the key persists
  other.Seal("x");
  EXPECT_EQ(other.Open(sealed), "");
  std::string tampered = sealed;
  tampered[tampered.size() - 3] ^= 1;
  EXPECT_EQ(box.Open(tampered), "");
  EXPECT_EQ(box.Open("plain-old"), "plain-old");
  EXPECT_EQ(box.Seal(""), "");
  struct stat st {};
  ASSERT_EQ(stat((dir + "/k/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A key file cut short (or grown) is set aside and a new key made: sealing works again, and what
// was sealed under the lost key reads as absent.
TEST(SecretBox, DamagedKeyFileIsSetAsideAndReplaced) {
  struct Case {
    const char* name;
    size_t size;
  };
  const Case cases[] = {{"empty", 0}, {"cut short", 10}, {"one byte short", 31}, {"one byte long", 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = Fresh("damaged");
    std::string keyFile = dir + "/secret.key";
    std::string oldSealed = SecretBox(keyFile).Seal("old secret");
    ASSERT_TRUE(SecretBox::IsSealed(oldSealed));
    std::string damaged = Slurp(keyFile).substr(0, std::min<size_t>(c.size, 32)) + std::string(c.size > 32 ? 1 : 0, 'x');
    {
      std::ofstream out(keyFile, std::ios::binary | std::ios::trunc);
      out << damaged;
    }
    SecretBox box(keyFile);
    EXPECT_EQ(box.Open(oldSealed), "");  // cannot be opened: absent
    std::string sealed = box.Seal("new secret");
    ASSERT_TRUE(SecretBox::IsSealed(sealed));
    EXPECT_EQ(box.Open(sealed), "new secret");
    EXPECT_EQ(SecretBox(keyFile).Open(sealed), "new secret");  // the new key persists
    EXPECT_EQ(box.Open(oldSealed), "");
    EXPECT_EQ(Slurp(keyFile).size(), 32u);
    EXPECT_EQ(Slurp(keyFile + ".damaged"), damaged);
    struct stat st {};
    ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

// Another client process that holds an account's lock until Release() (or its end).
class OtherClientHolding {
 public:
  explicit OtherClientHolding(const std::string& phone) {
    if (pipe(toChild_) != 0 || pipe(toParent_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      char c = ConfigManager::GetInstance().lockAccount(phone) ? 'L' : 'F';
      if (write(toParent_[1], &c, 1) != 1) _exit(2);
      if (read(toChild_[0], &c, 1) != 1) _exit(3);
      _exit(0);
    }
    char c = 0;
    if (pid_ > 0 && read(toParent_[0], &c, 1) == 1) locked_ = c == 'L';
  }
  ~OtherClientHolding() {
    Release();
    for (int fd : {toChild_[0], toChild_[1], toParent_[0], toParent_[1]})
      if (fd >= 0) close(fd);
  }
  bool Locked() const { return locked_; }
  // Lets the other client end; true when it ended cleanly.
  bool Release() {
    if (pid_ <= 0) return false;
    int status = 0;
    const bool told = write(toChild_[1], "x", 1) == 1;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return told && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int toChild_[2] = {-1, -1}, toParent_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST(AccountLock, HeldByAnotherProcess) {
  auto& cfg = ConfigManager::GetInstance();
  OtherClientHolding other("13900000000");
  ASSERT_TRUE(other.Locked());
  EXPECT_FALSE(cfg.isAccountFree("13900000000"));
  EXPECT_TRUE(cfg.isAccountFree("13900000001"));
  EXPECT_FALSE(cfg.lockAccount("13900000000"));  // refused, no handle kept
  EXPECT_TRUE(cfg.isAccountLocked());            // the flag stays set
  EXPECT_TRUE(other.Release());
  EXPECT_TRUE(cfg.isAccountFree("13900000000"));  // the lock ended with the process
  EXPECT_TRUE(cfg.lockAccount("13900000000"));
  cfg.unlockAccount();
  EXPECT_FALSE(cfg.isAccountLocked());
}

// Asking whether an account is free takes nothing: another client taking the account at the
// same moment always gets it.
TEST(AccountLock, AskingNeverTakesTheLock) {
  auto& cfg = ConfigManager::GetInstance();
  ASSERT_TRUE(cfg.lockAccount("13900000005"));  // makes the lock file
  cfg.unlockAccount();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (write(ready[1], "r", 1) != 1) _exit(2);
    for (int i = 0; i < 200000; ++i) cfg.isAccountFree("13900000005");
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  int failures = 0;
  for (int i = 0; i < 2000; ++i) {
    failures += !cfg.lockAccount("13900000005");
    cfg.unlockAccount();
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(failures, 0);
}

// Sign-in stores nothing and makes nothing current for an account another client holds; a
// signed-in account keeps its own lock. The held account is stored at the end, so each run of
// the test in the process takes an account no run has stored yet.
TEST(AccountLock, SignInOfAnAccountHeldElsewhereStoresNothing) {
  static int runs = 0;
  const std::string held = std::to_string(13900100000LL + runs++);
  auto& cfg = ConfigManager::GetInstance();
  UserInfo mine;
  mine.phoneNumber = "13900000010";
  mine.id = 10;
  mine.token = "T-10";
  ASSERT_TRUE(cfg.saveLoginUser(mine));
  OtherClientHolding holder(held);
  ASSERT_TRUE(holder.Locked());
  UserInfo other;
  other.phoneNumber = held;
  other.id = 11;
  other.token = "T-11";
  EXPECT_FALSE(cfg.saveLoginUser(other));
  UserInfo current;
  cfg.getUserInfo(current);
  EXPECT_EQ(current.phoneNumber, "13900000010");
  EXPECT_NE(access(cfg.userFilePath(held).c_str(), F_OK), 0);
  UserInfo stored;
  EXPECT_FALSE(UserDB::GetInstance().getUserByPhone(held, stored));
  EXPECT_FALSE(cfg.isAccountFree("13900000010"));  // still held by this client
  ASSERT_TRUE(holder.Release());
  EXPECT_TRUE(cfg.saveLoginUser(other));  // free again
  cfg.unlockAccount();
  cfg.setUserInfo(UserInfo{});
}

// A refused sign-in gives back the lock of the account this client held before it: one held
// without a sign-in reply (an automatic sign-in) stays held, and one signed out of stays free
// even though its user is still the current one.
TEST(AccountLock, RefusedSignInKeepsWhatWasHeld) {
  static int runs = 0;
  const std::string busy = std::to_string(13900200000LL + runs++);
  auto& cfg = ConfigManager::GetInstance();
  OtherClientHolding holder(busy);
  ASSERT_TRUE(holder.Locked());
  UserInfo other;
  other.phoneNumber = busy;
  other.id = 21;
  {
    SCOPED_TRACE("held by an automatic sign-in");
    UserInfo automatic;
    automatic.phoneNumber = "13900000020";
    ASSERT_TRUE(cfg.lockAccount(automatic.phoneNumber));
    cfg.setUserInfo(automatic);  // as the sign-in window's automatic sign-in leaves it
    EXPECT_FALSE(cfg.saveLoginUser(other));
    EXPECT_FALSE(cfg.isAccountFree("13900000020"));
    EXPECT_TRUE(cfg.isAccountLocked());
    cfg.unlockAccount();
  }
  {
    SCOPED_TRACE("signed out of");
    UserInfo mine;
    mine.phoneNumber = "13900000021";
    mine.id = 20;
    ASSERT_TRUE(cfg.saveLoginUser(mine));
    cfg.unlockAccount();  // the main window's sign-out
    EXPECT_FALSE(cfg.saveLoginUser(other));
    EXPECT_TRUE(cfg.isAccountFree("13900000021"));
    EXPECT_FALSE(cfg.isAccountLocked());
  }
  cfg.unlockAccount();
  cfg.setUserInfo(UserInfo{});
}

TEST(FolderTidying, ByAgeWithAnInjectedClock) {
  struct Case {
    const char* name;
    int64_t cacheAge, logAge;
    bool cacheKept, logKept;
  };
  const Case cases[] = {
      {"young", 0, 0, true, true},
      {"89 days, 6 days", 89 * 86400, 6 * 86400, true, true},
      {"90 days exactly, 7 days exactly", 7776000, 604800, false, false},
      {"cache 100 days, log 1 day", 100 * 86400, 86400, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string root = Fresh("tidy");
    DataFolders f{root + "/data", root + "/cache", root + "/head", root + "/data/log", root + "/data/Screenshot"};
    tidy_data_folders(f, time(nullptr));  // first start: everything but head is made
    EXPECT_EQ(access(f.head.c_str(), F_OK), -1);
    for (const auto* d : {&f.data, &f.cache, &f.log, &f.screenshot}) EXPECT_EQ(access(d->c_str(), F_OK), 0) << *d;
    create_directories(f.head);
    std::ofstream(f.cache + "/mark").put('x');
    std::ofstream(f.head + "/mark").put('x');
    int64_t cacheBorn = file_creation_time(f.cache);
    ASSERT_GT(cacheBorn, 0);
    // The clock is moved so that each folder is as old as the case says.
    tidy_data_folders(f, static_cast<time_t>(cacheBorn + c.cacheAge));
    EXPECT_EQ(access((f.cache + "/mark").c_str(), F_OK) == 0, c.cacheKept);
    EXPECT_EQ(access((f.head + "/mark").c_str(), F_OK) == 0, c.cacheKept);
    EXPECT_EQ(access(f.cache.c_str(), F_OK), 0);
    std::ofstream(f.log + "/mark").put('x');
    int64_t logBorn = file_creation_time(f.log);
    tidy_data_folders(f, static_cast<time_t>(logBorn + c.logAge));
    EXPECT_EQ(access((f.log + "/mark").c_str(), F_OK) == 0, c.logKept);
  }
}

// ---------------------------------------------------------------------------------------------
// The encrypted database

UserInfo Account(int64_t id, const std::string& phone, const std::string& when, const std::string& pw = "secret-pw") {
  UserInfo u;
  u.id = id;
  u.phoneNumber = phone;
  u.nickName = "nick" + std::to_string(id);
  u.loginTime = when;
  u.password = pw;
  u.md5Password = "md5-" + phone;
  u.sex = 2;
  return u;
}

TEST(UserDatabase, CreatedEncryptedAndReadBack) {
  std::string path = Fresh("db") + "/app.db";
  const std::string key = md5_hex("phonedesk.exe");
  {
    UserDB db(path, key);
    ASSERT_TRUE(db.isOpen());
    std::vector<UserInfo> users;
    EXPECT_TRUE(db.loadRecentUsers(users));
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(db.saveUser(Account(1, "13811112222", format_local_time(time(nullptr)))));
    UserInfo got;
    ASSERT_TRUE(db.getUserByPhone("13811112222", got));
    EXPECT_EQ(got.password, "secret-pw");
    EXPECT_EQ(got.md5Password, "md5-13811112222");
    EXPECT_EQ(got.sex, 2);
    EXPECT_FALSE(db.getUserByPhone("000", got));
  }
  std::string bytes = Slurp(path);
  ASSERT_FALSE(bytes.empty());
  EXPECT_NE(bytes.rfind("SQLite format 3", 0), 0u);
  EXPECT_EQ(bytes.find("13811112222"), std::string::npos);
  EXPECT_EQ(bytes.find("nick1"), std::string::npos);

  // Through the right key, the stored password and the service's password value are sealed,
  // never as they are.
  ndb::SQLiteDB raw;
  ASSERT_TRUE(raw.Open(path, key, SQLITE_OPEN_READWRITE));
  ndb::SQLiteStatement st;
  raw.Query(st, "SELECT password, md5pwd FROM app_user");
  ASSERT_EQ(st.NextRow(), SQLITE_ROW);
  EXPECT_TRUE(SecretBox::IsSealed(st.GetTextField(0)));
  EXPECT_TRUE(SecretBox::IsSealed(st.GetTextField(1)));
}

TEST(UserDatabase, WrongKeyOrPlainFileIsSetAside) {
  std::string dir = Fresh("db");
  std::string path = dir + "/app.db";
  {
    UserDB db(path, "key-one");
    db.saveUser(Account(1, "1", "2026-01-01 00:00:00"));
  }
  std::string first = Slurp(path);
  {
    UserDB db(path, "key-two");
    ASSERT_TRUE(db.isOpen());
    std::vector<UserInfo> users;
    EXPECT_TRUE(db.loadRecentUsers(users));
    EXPECT_TRUE(users.empty());
  }
  EXPECT_EQ(Slurp(path + ".bak"), first);
  // A plain SQLite file is set aside as well, replacing the older backup.
  unlink(path.c_str());
  sqlite3* plain = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &plain), SQLITE_OK);
  sqlite3_exec(plain, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
  sqlite3_close(plain);
  std::string plainBytes = Slurp(path);
  {
    UserDB db(path, "key-two");
    EXPECT_TRUE(db.isOpen());
  }
  EXPECT_EQ(Slurp(path + ".bak"), plainBytes);
}

// A hot journal the key does not open (left under another key) would fail every start with an
// I/O error: the database is set aside with it, as for a wrong key, and a new one works.
TEST(UserDatabase, HotJournalUnderAnotherKeyIsSetAside) {
  std::string dir = Fresh("db");
  std::string path = dir + "/app.db", foreign = dir + "/foreign.db";
  {
    UserDB db(path, "key-one");
    ASSERT_TRUE(db.saveUser(Account(1, "1", "2026-01-01 00:00:00")));
  }
  {
    UserDB other(foreign, "key-other");
    for (int i = 2; i < 40; ++i) other.saveUser(Account(i, std::to_string(i), "2026-01-01 00:00:00"));
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {  // dies inside a transaction, its journal left behind
    ndb::SQLiteDB db;
    if (!db.Open(foreign, "key-other", SQLITE_OPEN_READWRITE)) _exit(2);
    db.Query("PRAGMA cache_size=2;");
    if (db.Query("BEGIN; UPDATE app_user SET nick_name=printf('%0900d', id);") != SQLITE_OK) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string journal = Slurp(foreign + "-journal");
  ASSERT_FALSE(journal.empty());
  std::ofstream(path + "-journal", std::ios::binary) << journal;
  std::string before = Slurp(path);
  {
    UserDB db(path, "key-one");
    ASSERT_TRUE(db.isOpen());
    std::vector<UserInfo> users;
    EXPECT_TRUE(db.loadRecentUsers(users));
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(db.saveUser(Account(5, "5", "2026-02-01 00:00:00")));
  }
  EXPECT_EQ(Slurp(path + ".bak"), before);
  EXPECT_EQ(Slurp(path + ".bak-journal"), journal);
  UserDB again(path, "key-one");
  UserInfo u;
  EXPECT_TRUE(again.getUserByPhone("5", u));
}

TEST(UserDatabase, OlderLayoutsAreUpgraded) {
  struct Case {
    const char* name;
    const char* oldTable;
    bool rowKept;
  };
  const Case cases[] = {
      {"without password columns",
       "CREATE TABLE app_user ( id bigint PRIMARY KEY, phone_number varchar(11), nick_name varchar(50), sex tinyint, "
       "avatar varchar(500), uuid varchar(100), login_date datetime, CONSTRAINT user_column_idx UNIQUE (phone_number "
       "ASC) ON CONFLICT REPLACE );",
       true},
      {"with access_key",
       "CREATE TABLE app_user ( id bigint PRIMARY KEY, phone_number varchar(11), nick_name varchar(50), sex tinyint, "
       "avatar varchar(500), uuid varchar(100), login_date datetime, access_key TEXT );",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Fresh("db") + "/app.db";
    {
      ndb::SQLiteDB raw;
      ASSERT_TRUE(raw.Open(path, "k", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
      EXPECT_EQ(raw.Query(c.oldTable), SQLITE_OK);
      EXPECT_EQ(raw.Query("INSERT INTO app_user (id, phone_number, login_date) VALUES (5, '555', '2026-01-01 "
                          "00:00:00');"),
                SQLITE_OK);
    }
    UserDB db(path, "k");
    std::vector<UserInfo> users;
    EXPECT_TRUE(db.loadRecentUsers(users));
    EXPECT_EQ(users.size(), c.rowKept ? 1u : 0u);
    if (c.rowKept) {
      EXPECT_EQ(users[0].password, "");
      EXPECT_EQ(users[0].md5Password, "");
    }
    EXPECT_TRUE(db.saveUser(Account(6, "666", "2026-01-02 00:00:00")));
  }
}

TEST(UserDatabase, RecentAccountsRule) {
  UserDB db(Fresh("db") + "/app.db", "k");
  time_t now = time(nullptr);
  for (int i = 0; i < 11; ++i)
    ASSERT_TRUE(db.saveUser(Account(100 + i, "1380000000" + std::to_string(i), format_local_time(now - i * 3600))));
  // The same phone under another id replaces the row.
  ASSERT_TRUE(db.saveUser(Account(999, "13800000000", format_local_time(now))));
  ASSERT_TRUE(db.saveUser(Account(50, "old", format_local_time(now - 31 * 86400))));
  std::vector<UserInfo> users;
  ASSERT_TRUE(db.loadRecentUsers(users, now));
  ASSERT_EQ(users.size(), 10u);
  EXPECT_EQ(users[0].id, 999);
  EXPECT_EQ(users[9].phoneNumber, "13800000009");
  UserInfo old;
  ASSERT_TRUE(db.getUserByPhone("old", old));
  EXPECT_EQ(old.password, "secret-pw");  // the 30-day rule belongs to the recent list only
  // Only an account 31 days old, and only in the list, loses its password.
  UserDB::GetInstance();  // the process-wide one opens in the data folder
  db.deleteUser("13800000001");
  for (int i = 0; i < 10; ++i) db.deleteUser("1380000000" + std::to_string(i));
  ASSERT_TRUE(db.loadRecentUsers(users, now));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].phoneNumber, "old");
  EXPECT_EQ(users[1].password, "");
}

TEST(UserDatabase, MacroPlansAndRecords) {
  UserDB db(Fresh("db") + "/app.db", "k");
  auto rec = std::make_shared<RecordPlanInfo>();
  rec->planName = L"录制一";
  rec->runTime = 12;
  rec->recordData = "{\"a\":\"中\"}";
  ASSERT_TRUE(db.saveRecordPlan(rec));
  EXPECT_GT(rec->id, 0);
  auto plan = std::make_shared<MacroPlanInfo>();
  plan->planName = L"计划";
  plan->beginTime = 0x0A1E;
  plan->stepData = "[{\"record_id\":" + std::to_string(rec->id) + "},\"text\",true,{\"record_id\":99},{\"record_id\":" +
                   std::to_string(rec->id) + "},{\"x\":1}]";
  ASSERT_TRUE(db.saveMacroPlan(plan));
  auto other = std::make_shared<MacroPlanInfo>();
  other->stepData = "[{\"record_id\":99}]";
  ASSERT_TRUE(db.saveMacroPlan(other));
  int64_t planId = plan->id;
  plan->executeNum = 3;
  ASSERT_TRUE(db.saveMacroPlan(plan));
  EXPECT_EQ(plan->id, planId);

  std::vector<int64_t> changed;
  ASSERT_TRUE(db.removeRecordFromPlans(rec->id, changed));
  EXPECT_EQ(changed, std::vector<int64_t>{planId});
  std::vector<std::shared_ptr<MacroPlanInfo>> plans;
  ASSERT_TRUE(db.loadMacroPlans(plans));
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0]->stepData, "[\"text\",true,{\"record_id\":99},{\"x\":1}]");
  EXPECT_EQ(plans[0]->executeNum, 3);
  EXPECT_EQ(plans[0]->beginTime, 0x0A1E);
  EXPECT_EQ(plans[0]->planName, L"计划");

  std::shared_ptr<RecordPlanInfo> got;
  ASSERT_TRUE(db.getRecordPlan(rec->id, got));
  EXPECT_EQ(got->recordData, "{\"a\":\"中\"}");  // UTF-8 as stored: scripts read UTF-8
  EXPECT_EQ(got->recordData, rec->recordData);
  EXPECT_TRUE(db.deleteRecordPlan(rec->id));
  EXPECT_FALSE(db.deleteRecordPlan(rec->id));
  EXPECT_FALSE(db.deleteMacroPlan(12345));
}

// The network thread loads an account's settings while the UI thread reads them: readers get
// whole copies, never a list or a preset being rewritten.
TEST(ConfigurationThreads, SettingsLoadWhileAnotherThreadReads) {
  auto& cfg = ConfigManager::GetInstance();
  cfg.loadUserSettings("13800000031");
  auto& store = StorageManager::GetInstance();
  store.setInt("paste_lines", 3);
  store.setInt("preview_quality", 2);
  std::atomic<bool> done{false};
  std::thread net([&] {
    for (int i = 0; i < 15; ++i) {
      load_user_settings();
      reset_tool_lists();
      set_preview_quality(i % 3);
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    UserSettings s = user_settings();
    ToolLists lists = tool_lists();
    auto preset = video_level_preset(5);
    EXPECT_GE(s.paste_lines, 1);
    EXPECT_FALSE(lists.top.empty() && lists.right.empty() && lists.retain.empty());
    for (const auto* list : {&lists.top, &lists.right, &lists.retain})
      for (int32_t type : *list) EXPECT_NE(find_tool_by_type(type), nullptr);
    ASSERT_TRUE(preset.has_value());
    EXPECT_EQ(preset->fps, 1);
    ++reads;
  }
  net.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(user_settings().paste_lines, 3);
}

}  // namespace
