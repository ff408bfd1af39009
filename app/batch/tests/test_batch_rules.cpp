// The batch tools' rules without windows: app-list replies, the phones and requests of a command,
// query values, the board's lines and lines-per-phone box, gathering received texts, and the
// clipboard history's pins.
#include <gtest/gtest.h>

#include "batch/batch_rules.h"
#include "core/data_manager.h"

namespace {

// The parser's success flag is not checked, so the text must be well-formed JSON; a slip in a
// literal shows only in the expectations that read the value.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// Numbering starts at 0, so the last of n codes is the prefix followed by n - 1, which ChunksOf200
// relies on. n = 0 gives an empty list.
std::vector<std::string> Codes(int n, const char* prefix = "C") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

TEST(AppListReply, TaskIdOrTheListItself) {
  struct Case {
    const char* reply;
    const char* taskId;
    size_t apps;
  };
  // An empty taskId means the reply carries the app list itself. 12345678901 is written as a
  // number and does not fit 32 bits, yet must come back with all its digits. A null taskId counts
  // as none, a missing "data" gives no apps, and the bare 3 is skipped while the object after it
  // still counts.
  const Case cases[] = {
      {R"({"code":200,"data":[{"taskId":12345678901}]})", "12345678901", 1},
      {R"({"code":200,"data":[{"taskId":"t-9"}]})", "t-9", 1},
      {R"({"code":200,"data":[{"taskId":null,"appId":"1","packageName":"a.b","appName":"A"}]})", "", 1},
      {R"({"code":200,"data":[{"appId":null,"packageName":"a.b","appName":"A","iconUrl":null}]})", "", 1},
      {R"({"code":200,"data":[]})", "", 0},
      {R"({"code":200})", "", 0},
      {R"({"code":200,"data":[3,{"packageName":"x"}]})", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Json::Value reply = Parse(c.reply);
    EXPECT_EQ(batch::read_task_id(reply), c.taskId);
    EXPECT_EQ(batch::read_pod_apps(reply).size(), c.apps);
  }
  auto apps = batch::read_pod_apps(
      Parse(R"({"data":[{"appId":null,"packageName":"com.x","appName":"畅聊","iconUrl":null},
                        {"appId":"77","packageName":"com.y","appName":"Y","iconUrl":"https://i/y.png"}]})"));
  // Stops the test here on a wrong count, since the lines below index both entries.
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].appId, "");
  EXPECT_EQ(apps[0].appName, "畅聊");
  EXPECT_EQ(apps[1].appId, "77");
  EXPECT_EQ(apps[1].iconUrl, "https://i/y.png");
}

TEST(CommandRequests, QueryValuesCannotAddParameters) {
  EXPECT_EQ(batch::query_value("AC00001"), "AC00001");
  // An unescaped & or # would end the value early and let the rest be read as another parameter or
  // a fragment.
  EXPECT_EQ(batch::query_value("a&taskId=1 #x"), "a%26taskId%3D1%20%23x");
  // Escaping goes by UTF-8 byte, so this one character becomes three escapes.
  EXPECT_EQ(batch::query_value("中"), "%E4%B8%AD");
  EXPECT_EQ(batch::query_value("a-b.c_d~e"), "a-b.c_d~e");
}

TEST(CommandRequests, TargetsSourceFirstThenTickedOnce) {
  // S sits in the middle and B appears twice, so the list alone gives neither the source-first
  // order nor the single B.
  const std::vector<std::string> listed = {"A", "B", "S", "C", "B"};
  struct Case {
    const char* name;
    std::set<std::string> ticked;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"nothing ticked: the source alone", {}, {"S"}},
      {"the source ticked is listed once, first", {"S", "C"}, {"S", "C"}},
      {"ticked in list order, duplicates once", {"B", "A"}, {"S", "A", "B"}},
  };
  for (const auto& c : cases) {
    auto got = batch::command_targets("S", listed, [&](const std::string& code) { return c.ticked.count(code) > 0; });
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(CommandRequests, ChunksOf200) {
  struct Case {
    int targets;
    std::vector<size_t> sizes;
  };
  // 400 must give exactly two chunks with no empty third, and 0 gives no chunk at all.
  const Case cases[] = {{1, {1}}, {200, {200}}, {201, {200, 1}}, {400, {200, 200}}, {450, {200, 200, 50}}, {0, {}}};
  for (const auto& c : cases) {
    auto chunks = batch::command_chunks(Codes(c.targets));
    std::vector<size_t> sizes;
    for (const auto& ch : chunks) sizes.push_back(ch.size());
    EXPECT_EQ(sizes, c.sizes) << c.targets;
    // back() needs a chunk to exist, hence the guard for 0 targets. For 450 the third chunk must
    // end with C449.
    if (!chunks.empty()) { EXPECT_EQ(chunks.back().back(), "C" + std::to_string(c.targets - 1)) << "order kept"; }
  }
}

TEST(CommandRequests, BodyIsCompactJson) {
  // The app's name is set but must not appear in the body. The comparison is of the exact text, so
  // key order, spacing and the escaped quote all count.
  batch::PodAppInfo app{"", "com.fakeco.chatter", "畅聊", ""};
  EXPECT_EQ(batch::command_body(app, {"A", "B\"x"}),
            R"({"appId":"","instanceCodes":["A","B\"x"],"packageName":"com.fakeco.chatter"})");
}

TEST(Board, EditorLines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  // LF, CR LF and a lone CR each end a line, and empty lines are dropped.
  const Case cases[] = {
      {"a\n\nb\n", {"a", "b"}},
      {"a\r\n\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a", "b"}},
      {"", {}},
      {"\n\n", {}},
      {"一行", {"一行"}},
  };
  for (const auto& c : cases) EXPECT_EQ(batch::editor_lines(c.text), c.lines) << c.text;
}

TEST(Board, PasteLinesClamp) {
  struct Case {
    const char* text;
    int want;
  };
  // Results stay within 1 to 9999. Leading digits count, so "12abc" gives 12, and text without a
  // leading number gives 1. The 23-digit value overflows even 64 bits and must still land on 9999,
  // not wrap round or fall back to 1.
  const Case cases[] = {
      {"0", 1},      {"12345", 9999},        {"abc", 1}, {"99999999999", 9999}, {"99999999999999999999999", 9999},
      {"-5", 1},     {"", 1},                {" 7", 7},  {"12abc", 12},         {"9999", 9999},
      {"10000", 9999}, {"+3", 3},            {"1", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(batch::clamp_paste_lines(c.text), c.want) << c.text;
}

TEST(Board, GatherReceived) {
  const std::vector<batch::ReceivedRow> rows = {{"101", "一号", "hello"}, {"102", "二号", ""}, {"103", "三号", "world"}};
  // Starts at a value no count can have, so a call that leaves it unwritten is noticed.
  int n = -1;
  // The second argument picks the label before each text: 0 the number, 1 the name, 2 none. Row
  // 102 has no text and is left out of both the output and the count.
  EXPECT_EQ(batch::gather_received(rows, 0, &n), "101 hello\n103 world\n");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(batch::gather_received(rows, 1, &n), "一号 hello\n三号 world\n");
  EXPECT_EQ(batch::gather_received(rows, 2, &n), "hello\nworld\n");
  EXPECT_EQ(batch::gather_received({{"1", "x", ""}}, 2, &n), "");
  EXPECT_EQ(n, 0);
}

// Copies the ids in the store's own order under its lock, which is released on return, so callers
// can change the store while walking the result.
std::vector<int64_t> Ids(DataManager& store) {
  std::vector<int64_t> ids;
  auto lock = store.lock();
  for (const auto& e : store.clipboardHistory(lock)) ids.push_back(e.id);
  return ids;
}

TEST(ClipboardHistory, PinsClearAndTheLimit) {
  DataManager store;
  for (int i = 0; i < 5; ++i) store.addClipboardEntry(L"t" + std::to_wstring(i));
  std::vector<int64_t> ids = Ids(store);
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_TRUE(batch::pin_clipboard_entry(store, ids[1], true));
  EXPECT_TRUE(batch::pin_clipboard_entry(store, ids[3], true));
  // An id the store does not hold is reported as false.
  EXPECT_FALSE(batch::pin_clipboard_entry(store, -42, true));
  EXPECT_EQ(Ids(store), (std::vector<int64_t>{ids[0], ids[2], ids[4], ids[1], ids[3]})) << "unpinned first, by id";
  batch::clear_unpinned_clipboard(store);
  EXPECT_EQ(Ids(store), (std::vector<int64_t>{ids[1], ids[3]})) << "pinned entries stay in their order";
  // The order stays the same: the entry just unpinned belongs ahead of the one still pinned, and
  // it was already first.
  EXPECT_TRUE(batch::pin_clipboard_entry(store, ids[1], false));
  EXPECT_EQ(Ids(store), (std::vector<int64_t>{ids[1], ids[3]}));

  // The 201st copy drops the oldest unpinned entry; with every entry pinned the history grows.
  DataManager full;
  // Equal texts stay separate entries; before[1] below depends on that.
  for (int i = 0; i < 200; ++i) full.addClipboardEntry(L"x");
  auto before = Ids(full);
  full.addClipboardEntry(L"new");
  auto after = Ids(full);
  ASSERT_EQ(after.size(), 200u);
  // The first entry, the oldest, made room for the new one, so the former second now leads.
  EXPECT_EQ(after.front(), before[1]);
  // The loop walks a snapshot of the ids, so the reordering that pinning causes does not disturb
  // it.
  for (int64_t id : Ids(full)) batch::pin_clipboard_entry(full, id, true);
  full.addClipboardEntry(L"one more");
  EXPECT_EQ(Ids(full).size(), 201u);
}

}  // namespace
