// Plans, recordings and plan files on a database of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <lua.hpp>

#include "core/lua_engine.h"
#include "core/utils.h"
#include "macro/macro_records.h"
#include "../../core/tests/hostile_files.h"
#include "../../core/tests/hostile_numbers.h"

namespace {

using namespace macro;

std::string Fresh(const std::string& name) {
  std::string dir = testing::TempDir() + "/macro-records-" + name + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

const char kTap[] = R"({"commands":[{"action":"触控事件","params":[0,1,337,465,337,465,0.0]}]})";

struct Records : testing::Test {
  void SetUp() override { db = std::make_unique<UserDB>(Fresh("db") + "/app.db", "k"); }
  // The plan window's store: the database, then the list.
  bool Save(std::shared_ptr<MacroPlanInfo>& plan) { return db->saveMacroPlan(plan) && plan->id != -1; }
  PlanImportResult Import(const std::string& text) {
    return import_plan_text(text, *db, [this](std::shared_ptr<MacroPlanInfo>& p) { return Save(p); });
  }
  size_t PlanCount() {
    std::vector<std::shared_ptr<MacroPlanInfo>> v;
    db->loadMacroPlans(v);
    return v.size();
  }
  size_t RecordCount() {
    std::vector<std::shared_ptr<RecordPlanInfo>> v;
    db->loadRecordPlans(v);
    return v.size();
  }
  std::shared_ptr<RecordPlanInfo> StoreRecording(const std::wstring& name, const std::string& data = kTap) {
    auto r = std::make_shared<RecordPlanInfo>();
    r->planName = name;
    r->runTime = 3;
    r->recordData = data;
    EXPECT_TRUE(db->saveRecordPlan(r));
    return r;
  }
  std::unique_ptr<UserDB> db;
};

TEST_F(Records, StepSummaryAndStepJson) {
  std::vector<MacroCreateInfo> steps = {{MCT_HOME, L"回到桌面", 5, TUT_MINUTE, 0},
                                        {MCT_BACK, L"返回上步", 0, TUT_SECOND, 0},
                                        {MCT_RECORD, L"录屏 \"一\"", 0, TUT_HOUR, 42}};
  const std::string json = write_steps(steps);
  EXPECT_EQ(json.back(), '\n');
  EXPECT_EQ(json.find('\n'), json.size() - 1);
  EXPECT_EQ(macro_plan_step_summary(json), L"1.回到桌面   2.返回上步\n3.录屏 \"一\"   ");
  auto back = read_steps(json);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].intvTime, 5);
  EXPECT_EQ(back[0].unitType, TUT_MINUTE);
  EXPECT_EQ(back[2].record_id, 42);
  EXPECT_EQ(back[2].stepName, L"录屏 \"一\"");
  EXPECT_EQ(json.find("record_id"), json.rfind("record_id"));  // only the recording step has one
  for (const char* bad : {"", "[", "{\"a\":1}", "not json"}) EXPECT_EQ(macro_plan_step_summary(bad), L"") << bad;
  // Readers take "recordId" too, and missing interval and unit as 0 and seconds.
  auto other = read_steps(R"([{"stepName":"x","type":9,"recordId":7}])");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].record_id, 7);
  EXPECT_EQ(other[0].unitType, TUT_SECOND);
}

TEST_F(Records, PlanJsonWithAndWithoutRecordings) {
  auto r1 = StoreRecording(L"一");
  auto r2 = StoreRecording(L"二");
  MacroPlanInfo plan;
  plan.id = 12;
  plan.planName = L"方案";
  plan.executeNum = 2;
  plan.stepData = write_steps({{MCT_HOME, L"回到桌面", 0, 2, 0}});
  EXPECT_EQ(macro_plan_to_json(plan, true, true, *db),
            R"({"beginTime":0,"endTime":0,"executeMode":0,"executeNum":2,"id":12,"intervalTime":0,"planName":"方案",)"
            R"("stepData":[{"intvTime":0,"stepName":"回到桌面","type":8,"unitType":2}],"unitType":2,"version":2})");
  // Two steps of one recording carry it once; recordings follow the database's order.
  plan.stepData = write_steps({{MCT_RECORD, L"二", 0, 2, r2->id}, {MCT_RECORD, L"一", 0, 2, r1->id},
                               {MCT_RECORD, L"二", 0, 2, r2->id}});
  Json::Value root;
  Json::Reader().parse(macro_plan_to_json(plan, true, true, *db), root);
  ASSERT_EQ(root["recordPlans"].size(), 2u);
  EXPECT_EQ(root["recordPlans"][0]["id"].asInt64(), r1->id);
  EXPECT_EQ(root["recordPlans"][1]["planName"].asString(), "二");
  EXPECT_EQ(root["recordPlans"][1]["recordData"].asString(), kTap);
  // Without recordings: no version, no recordPlans; step data that does not parse is left out.
  plan.stepData = "[broken";
  EXPECT_EQ(macro_plan_to_json(plan, false, false, *db).find("stepData"), std::string::npos);
  plan.planName = L"中";
  EXPECT_NE(macro_plan_to_json(plan, false, false, *db).find("\\u4e2d"), std::string::npos);
}

// Export then import: the recordings are stored once however often the file is imported, the plan
// each time; a recording of the file that no step uses comes along; a step whose recording is not
// in the file loses its id and is counted.
TEST_F(Records, ImportTwiceStoresRecordingsOnce) {
  auto r = StoreRecording(L"点一下");
  MacroPlanInfo plan;
  plan.id = 5;
  plan.planName = L"导出的方案";
  plan.stepData = write_steps({{MCT_RECORD, L"点一下", 0, 2, r->id}, {MCT_HOME, L"回到桌面", 0, 2, 0}});
  const std::string file = macro_plan_to_json(plan, true, true, *db);
  // The importing installation has none of it.
  ASSERT_TRUE(db->deleteRecordPlan(r->id));
  auto first = Import(file);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.hadRecords);
  EXPECT_EQ(first.newRecords, 1);
  EXPECT_EQ(import_result_text(first), L"导入成功（同时导入 1 个录屏方案）");
  auto second = Import(file);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.newRecords, 0);
  EXPECT_EQ(import_result_text(second), L"导入成功");
  EXPECT_EQ(RecordCount(), 1u);
  std::vector<std::shared_ptr<MacroPlanInfo>> plans;
  db->loadMacroPlans(plans);
  ASSERT_EQ(plans.size(), 2u);
  std::vector<std::shared_ptr<RecordPlanInfo>> recs;
  db->loadRecordPlans(recs);
  for (auto& p : plans) {
    EXPECT_NE(p->id, 5);
    auto steps = read_steps(p->stepData);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].record_id, recs[0]->id);  // remapped to this installation's recording
  }

  const std::string extra = R"({"planName":"p","executeMode":0,"beginTime":0,"endTime":0,"executeNum":1,)"
                            R"("intervalTime":0,"unitType":2,"version":2,)"
                            R"("stepData":"[{\"stepName\":\"录\",\"type\":9,\"record_id\":77},{\"stepName\":\"缺\",\"type\":9,\"record_id\":78}]",)"
                            R"("recordPlans":[{"id":77,"planName":"七七","runTime":1,"recordData":{"commands":[]}},)"
                            R"({"id":90,"planName":"九十","runTime":2,"recordData":"{\"commands\":[]}"}]})";
  auto third = Import(extra);
  ASSERT_TRUE(third.ok) << third.error;
  EXPECT_EQ(third.newRecords, 2);
  EXPECT_EQ(third.stepsWithoutRecord, 1);
  EXPECT_EQ(import_result_text(third), L"导入成功（同时导入 2 个录屏方案）（1 个录屏步骤缺少录制数据，请重新录制）");
  db->loadMacroPlans(plans);
  auto steps = read_steps(plans.back()->stepData);  // text step data is remapped too
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_NE(steps[0].record_id, 77);
  EXPECT_EQ(steps[1].record_id, 0);
  EXPECT_EQ(plans.back()->stepData.find("78"), std::string::npos) << plans.back()->stepData;
}

// A recording id that the file does not carry names a recording of the exporting installation;
// here the same number is one of this user's own recordings. The step keeps no id (either
// spelling, step data as an array or as text), so the plan never replays that other recording;
// the step is counted once in the message. An id the file maps is rewritten as before.
TEST_F(Records, AStepWhoseRecordingIsNotInTheFileKeepsNoId) {
  auto mine = StoreRecording(L"我的录屏");
  const std::string id = std::to_string(mine->id);
  const std::string mapped = R"(,"recordPlans":[{"id":500,"planName":"带来的","runTime":1,"recordData":"{\"commands\":[]}"}])";
  struct Case {
    const char* name;
    std::string steps;    // the value of "stepData"
    std::string records;  // what follows it in the file
    int missing;          // recording steps left without a recording
    int64_t kept;         // the id the first step is stored with (-1: the mapped recording's)
  };
  const Case cases[] = {
      {"record_id, no recordPlans", R"([{"stepName":"录","type":9,"record_id":)" + id + "}]", "", 1, 0},
      {"recordId, no recordPlans", R"([{"stepName":"录","type":9,"recordId":)" + id + "}]", "", 1, 0},
      {"both spellings", R"([{"stepName":"录","type":9,"record_id":)" + id + R"(,"recordId":)" + id + "}]", "", 1, 0},
      {"text step data", R"("[{\"stepName\":\"录\",\"type\":9,\"record_id\":)" + id + R"(}]")", "", 1, 0},
      {"recordPlans without it", R"([{"stepName":"录","type":9,"record_id":)" + id + "}]", mapped, 1, 0},
      {"mapped beside an unmapped spelling",
       R"([{"stepName":"录","type":9,"record_id":500,"recordId":)" + id + "}]", mapped, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = R"({"planName":"p","executeMode":0,"beginTime":0,"endTime":0,"executeNum":1,)"
                             R"("intervalTime":0,"unitType":2,"stepData":)" + c.steps + c.records + "}";
    const PlanImportResult r = Import(text);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.stepsWithoutRecord, c.missing);
    if (c.missing > 0) {
      EXPECT_NE(import_result_text(r).find(L"（1 个录屏步骤缺少录制数据，请重新录制）"), std::wstring::npos);
    }
    std::vector<std::shared_ptr<MacroPlanInfo>> plans;
    db->loadMacroPlans(plans);
    ASSERT_FALSE(plans.empty());
    Json::Value stored;
    ASSERT_TRUE(Json::Reader().parse(plans.back()->stepData, stored)) << plans.back()->stepData;
    ASSERT_TRUE(stored.isArray() && stored.size() == 1u) << plans.back()->stepData;
    EXPECT_FALSE(stored[0].isMember("recordId")) << plans.back()->stepData;
    const auto steps = read_steps(plans.back()->stepData);
    ASSERT_EQ(steps.size(), 1u);
    if (c.kept == -1) {
      std::vector<std::shared_ptr<RecordPlanInfo>> recs;
      db->loadRecordPlans(recs);
      ASSERT_FALSE(recs.empty());
      EXPECT_EQ(steps[0].record_id, recs.back()->id);
      EXPECT_NE(steps[0].record_id, mine->id);
    } else {
      EXPECT_FALSE(stored[0].isMember("record_id")) << plans.back()->stepData;
      EXPECT_EQ(steps[0].record_id, c.kept);
    }
  }
  // The user's own recording is still there, untouched.
  std::vector<std::shared_ptr<RecordPlanInfo>> recs;
  db->loadRecordPlans(recs);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.front()->id, mine->id);
  EXPECT_EQ(recs.front()->recordData, mine->recordData);
}

// A plan file is outside input: each of these fails whole ("导入失败") and stores nothing.
TEST_F(Records, HostilePlanFilesStoreNothing) {
  auto Plan = [](const std::string& fields, const std::string& steps = R"([{"stepName":"回到桌面","type":8}])",
                 const std::string& records = "") {
    std::string text = R"({"planName":"p","executeMode":0,"beginTime":0,"endTime":0,"executeNum":1,)"
                       R"("intervalTime":0,"unitType":2,"stepData":)" + steps;
    if (!records.empty()) text += ",\"recordPlans\":" + records;
    text += "}";
    // fields: "key":value pairs that replace the defaults
    if (!fields.empty()) {
      Json::Value root, over;
      Json::Reader().parse(text, root);
      Json::Reader().parse("{" + fields + "}", over);
      for (const auto& k : over.getMemberNames()) {
        if (over[k].isNull()) root.removeMember(k);
        else root[k] = over[k];
      }
      text = Json::FastWriter().write(root);
    }
    return text;
  };
  auto Rec = [](const std::string& data, const std::string& name = "\"r\"", const std::string& runTime = "1") {
    return "[{\"id\":1,\"planName\":" + name + ",\"runTime\":" + runTime + ",\"recordData\":" + data + "}]";
  };
  std::string many = "{\"commands\":[";
  for (int i = 0; i <= kMaxRecordCommands; ++i) many += std::string(i ? "," : "") + "{\"action\":\"摇一摇\"}";
  many += "]}";
  Json::Value manyText(many);
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string valid = Rec(R"({"commands":[]})");
  struct Case {
    const char* why;
    std::string text;
  } cases[] = {
      {"not JSON", "{\"planName\":"},
      {"an array", "[1,2]"},
      {"trailing text", Plan("") + "x"},
      {"no step data", Plan("\"stepData\":null")},
      {"step data a number", Plan("\"stepData\":3")},
      {"step data text not JSON", Plan("\"stepData\":\"[{\"")},
      {"step type 0", Plan("", R"([{"stepName":"x","type":0}])")},
      {"step type 10", Plan("", R"([{"stepName":"x","type":10}])")},
      {"step interval 60", Plan("", R"([{"stepName":"x","type":8,"intvTime":60}])")},
      {"step unit 3", Plan("", R"([{"stepName":"x","type":8,"unitType":3}])")},
      {"step not an object", Plan("", R"([8])")},
      {"record id text", Plan("", R"([{"stepName":"x","type":9,"record_id":"7"}])")},
      {"mode 3", Plan("\"executeMode\":3")},
      {"runs 0", Plan("\"executeNum\":0")},
      {"runs 10000", Plan("\"executeNum\":10000")},
      {"runs missing", Plan("\"executeNum\":null")},
      {"runs as text", Plan("\"executeNum\":\"1\"")},
      {"hour 24", Plan("\"beginTime\":6144")},
      {"minute 60", Plan("\"endTime\":60")},
      {"negative time", Plan("\"beginTime\":-1")},
      {"interval byte 60", Plan("\"intervalTime\":60")},
      {"unit 3", Plan("\"unitType\":3")},
      {"huge number", Plan("\"executeNum\":1e300")},
      {"empty name", Plan("\"planName\":\"\"")},
      {"name of 51", Plan("\"planName\":\"" + std::string(51, 'x') + "\"")},
      {"name a number", Plan("\"planName\":5")},
      {"records not an array", Plan("", R"([{"stepName":"x","type":8}])", "{}")},
      {"recording without commands", Plan("", R"([{"stepName":"x","type":8}])", Rec(R"({"x":[]})"))},
      {"recording that does not parse", Plan("", R"([{"stepName":"x","type":8}])", Rec(R"("{\"commands\":[")"))},
      {"command without action", Plan("", R"([{"stepName":"x","type":8}])", Rec(R"({"commands":[{"params":[]}]})"))},
      {"too many commands", Plan("", R"([{"stepName":"x","type":8}])", Rec(Json::FastWriter().write(manyText)))},
      {"recording name empty", Plan("", R"([{"stepName":"x","type":8}])", Rec(R"({"commands":[]})", "\"\""))},
      {"negative run time", Plan("", R"([{"stepName":"x","type":8}])", Rec(R"({"commands":[]})", "\"r\"", "-1"))},
      {"second recording bad", Plan("", R"([{"stepName":"x","type":8}])",
                                    "[" + valid.substr(1, valid.size() - 2) + "," + Rec("7").substr(1))},
      {"nesting", Plan("", deep)},
      {"duplicate key", R"({"planName":"p","planName":"q"})"},
  };
  for (const auto& c : cases) {
    auto r = Import(c.text);
    EXPECT_FALSE(r.ok) << c.why;
    EXPECT_EQ(import_result_text(r), L"导入失败") << c.why;
    EXPECT_EQ(PlanCount(), 0u) << c.why;
    EXPECT_EQ(RecordCount(), 0u) << c.why;
  }
  // The valid baseline passes, so each case failed on its own fault.
  EXPECT_TRUE(Import(Plan("", R"([{"stepName":"x","type":8}])", valid)).ok);
}

// Every number of a plan file, one field at a time, fed values beyond 32 and 64 bits and of other
// kinds: the plan is refused whole and stores nothing, except where the value is one the field takes
// (2^32 as a recording's 64-bit id, no value for a step's optional members).
TEST_F(Records, HostileNumbersInEachFieldOfAPlanFile) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  const Fields plan = {{"executeMode", "0"}, {"beginTime", "0"},    {"endTime", "0"},
                       {"executeNum", "1"},  {"intervalTime", "0"}, {"unitType", "2"}};
  const Fields step = {{"type", "9"}, {"intvTime", "0"}, {"unitType", "2"}, {"record_id", "1"}};
  const Fields record = {{"id", "1"}, {"runTime", "1"}};
  auto Members = [](const Fields& fields, const std::string& prefix, const std::string& field, const std::string& value) {
    std::string out;
    for (const auto& [k, v] : fields) out += ",\"" + k + "\":" + (prefix + k == field ? value : v);
    return out;
  };
  auto Make = [&](const std::string& field, const std::string& value) {
    return R"({"planName":"p")" + Members(plan, "", field, value) + R"(,"stepData":[{"stepName":"x")" +
           Members(step, "step.", field, value) + R"(}],"recordPlans":[{"planName":"r","recordData":"{\"commands\":[]}")" +
           Members(record, "record.", field, value) + "}]}";
  };
  std::vector<std::string> fields;
  for (const auto& [k, v] : plan) fields.push_back(k);
  for (const auto& [k, v] : step) fields.push_back("step." + k);
  for (const auto& [k, v] : record) fields.push_back("record." + k);
  ASSERT_TRUE(Import(Make("", "")).ok) << "the baseline";
  for (const std::string& field : fields) {
    for (const std::string& value : hostile::Numbers()) {
      SCOPED_TRACE(field + " = " + value);
      const bool takes = (value == "4294967296" && (field == "step.record_id" || field == "record.id")) ||
                         (value == "null" && (field == "step.intvTime" || field == "step.unitType" || field == "step.record_id"));
      const size_t plans = PlanCount();
      PlanImportResult r;
      ASSERT_NO_THROW(r = Import(Make(field, value)));
      EXPECT_EQ(r.ok, takes) << r.error;
      EXPECT_EQ(PlanCount(), plans + (takes ? 1 : 0));
    }
  }
}

// A plan that cannot be stored takes back the recordings its import stored; files are read only up
// to 8 MiB.
TEST_F(Records, AFailedImportTakesBackItsRecordingsAndBigFilesAreRefused) {
  const std::string text = R"({"planName":"p","executeMode":0,"beginTime":0,"endTime":0,"executeNum":1,)"
                           R"("intervalTime":0,"unitType":2,"stepData":[],"recordPlans":[{"id":3,"planName":"r",)"
                           R"("runTime":1,"recordData":"{\"commands\":[]}"}]})";
  auto r = import_plan_text(text, *db, [](std::shared_ptr<MacroPlanInfo>&) { return false; });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(RecordCount(), 0u);

  const std::string dir = Fresh("files");
  const std::string ok = dir + "/方案.plan";
  ASSERT_TRUE(write_plan_file(ok, text));
  EXPECT_TRUE(import_plan_file(ok, *db, [this](std::shared_ptr<MacroPlanInfo>& p) { return Save(p); }).ok);
  std::string big = text;
  big.insert(big.size() - 1, ",\"pad\":\"" + std::string(kMaxPlanFileBytes, 'x') + "\"");
  ASSERT_TRUE(write_plan_file(dir + "/big.plan", big));
  EXPECT_FALSE(import_plan_file(dir + "/big.plan", *db, [this](std::shared_ptr<MacroPlanInfo>& p) { return Save(p); }).ok);
  EXPECT_FALSE(import_plan_file(dir + "/missing.plan", *db, [this](std::shared_ptr<MacroPlanInfo>& p) { return Save(p); }).ok);
  EXPECT_FALSE(write_plan_file(dir + "/no/such/dir.plan", text));
  EXPECT_EQ(PlanCount(), 1u);
}

// A plan file of one recording step whose recording is recordData (written as a JSON string).
std::string PlanWithRecording(const std::string& recordData) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  w["emitUTF8"] = true;
  return R"({"planName":"p","executeMode":0,"beginTime":0,"endTime":0,"executeNum":1,"intervalTime":0,)"
         R"("unitType":2,"stepData":[{"stepName":"录","type":9,"record_id":3}],"recordPlans":[{"id":3,)"
         R"("planName":"r","runTime":1,"recordData":)" + Json::writeString(w, Json::Value(recordData)) + "}]}";
}

// The scripts read a recording strictly before they replay it: a recording with a comment before its
// final "]}", which they cannot read, is refused at import ("导入失败"), and nothing is stored.
TEST_F(Records, ARecordingTheScriptsCannotReadIsRefused) {
  const std::string dir = Fresh("strict");
  const std::string good = R"({"commands":[{"action":"触控事件","params":[0,1,337,465,337,465,0.0]}]})";
  const std::string commented = R"({"commands":[{"action":"触控事件","params":[0,1,337,465,337,465,0.0]}/**/]})";
  ASSERT_TRUE(write_plan_file(dir + "/p.plan", PlanWithRecording(commented)));
  const auto save = [this](std::shared_ptr<MacroPlanInfo>& p) { return Save(p); };
  const PlanImportResult r = import_plan_file(dir + "/p.plan", *db, save);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(import_result_text(r), L"导入失败");
  EXPECT_EQ(PlanCount(), 0u);
  EXPECT_EQ(RecordCount(), 0u);
  // The same file without the comment imports with its recording.
  ASSERT_TRUE(write_plan_file(dir + "/p.plan", PlanWithRecording(good)));
  EXPECT_EQ(import_result_text(import_plan_file(dir + "/p.plan", *db, save)), L"导入成功（同时导入 1 个录屏方案）");
  EXPECT_EQ(RecordCount(), 1u);
}

// The import takes exactly the recordings that the scripts' JSON reader (json.lua) reads. Each case
// is a recording whose one command's parameters are `params` (or, with whole set, the recording
// itself); json.lua reads it in an engine of the test's own and the import checks it: both must
// give `reads`.
TEST_F(Records, TheImportTakesTheRecordingsTheScriptsRead) {
  LuaEngine engine;
  ASSERT_TRUE(engine.RegisterModule("json", std::string(MACRO_SCRIPT_DIR) + "json.lua"));
  auto scriptsRead = [&](const std::string& text) {
    lua_State* L = engine.state();
    lua_getglobal(L, "require");
    lua_pushstring(L, "json");
    lua_call(L, 1, 1);
    lua_getfield(L, -1, "decode");
    lua_pushlstring(L, text.data(), text.size());
    const bool ok = lua_pcall(L, 1, 1, 0) == 0;
    lua_settop(L, 0);
    return ok;
  };
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  const std::string head = R"({"commands":[{"action":"发送文字","params":[)", tail = "]}]}";
  struct Case {
    std::string params;
    bool reads;
    bool whole = false;
  };
  const Case cases[] = {
      // numbers
      {"0, -0, 1, -12, 0.5, -1.5e-3, 1E+05, 1e000000000000000005", true},
      {"1e-400", true},  // too small for a double: 0
      {"0e99999, 1e-99999", true},  // 5 exponent digits
      {"1e-100000", false},  // 6
      {"1.7976931348623157e308", true},  // the largest double
      {"1.7976931348623159e308", false},  // beyond it
      {"1e99999", false},
      {"0." + std::string(398, '1'), true},  // 400 characters
      {"0." + std::string(399, '1'), false},  // 401
      {"01", false}, {"1.", false}, {".5", false}, {"-", false}, {"+1", false}, {"1e", false}, {"1e+", false},
      {"1.e5", false}, {"0x10", false}, {"NaN", false}, {"Infinity", false}, {"-Infinity", false}, {"1-2", false},
      // strings
      {R"("\"\\\/\b\f\n\r\t", "\u0000", "\u4e2d", "\ud83d\ude00", "中文")", true},
      {"\"a\x7f\"", true},  // DEL is no control character to JSON
      {"\"a\tb\"", false}, {"\"a\nb\"", false}, {std::string("\"a\0b\"", 5), false}, {"\"\x1f\"", false},
      {R"("\x")", false}, {R"("\u12")", false}, {R"("\U0041")", false}, {R"("\ud800")", false},
      {R"("\ud800\u0041")", false}, {R"("\udc00")", false}, {R"("\ude00\ud83d")", false},
      {"'a'", false}, {"\"abc", false},
      // words
      {"true, false, null", true}, {"tru", false}, {"True", false}, {"nul", false}, {"undefined", false},
      // whitespace: JSON's four only
      {" \t\r\n1 \t\r\n", true}, {"\f1", false}, {"\v1", false}, {"\xc2\xa0" "1", false},
      // structure
      {R"([1, [2, {"a": {}}], []])", true}, {"[1,,2]", false}, {"[,1]", false}, {"1,", false}, {"[1,]", false},
      {R"({"a" 1})", false}, {"{a:1}", false}, {"{1:2}", false}, {R"({"a":1,})", false}, {R"({"a":1}})", false},
      // comments
      {"1/**/", false}, {"/**/1", false}, {"1 // x\n", false}, {"1 # x\n", false},
      // nesting: the recording's own four levels and these
      {nested(60), true},
      {nested(61), false},
      // whole recordings
      {head + "1" + tail, true, true},
      {" \r\n" + head + "1" + tail + "\n\t ", true, true},
      {head + "1]}/**/]}", false, true},
      {head + "1" + tail + "x", false, true},
      {head + "1" + tail + tail, false, true},
      {"\xef\xbb\xbf" + head + "1" + tail, false, true},  // a byte-order mark
      {R"({"commands":[{"action":"x","params":[],"action":"发送文字"}]})", true, true},  // the last key holds
      {R"({"commands":[{"action":1}],"commands":[{"action":"发送文字","params":[]}]})", true, true},
  };
  for (const Case& c : cases) {
    const std::string text = c.whole ? c.params : head + c.params + tail;
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 200)));
    EXPECT_EQ(scriptsRead(text), c.reads) << "json.lua";
    const size_t plans = PlanCount();
    const PlanImportResult r = Import(PlanWithRecording(text));
    EXPECT_EQ(r.ok, c.reads) << "import: " << r.error;
    EXPECT_EQ(PlanCount(), plans + (c.reads ? 1 : 0));
  }
}

// The plan file is read on the UI thread: one that is a FIFO, a device or a folder is refused at
// once and stores nothing.
TEST_F(Records, APlanFileThatIsNoRegularFileIsRefusedAtOnce) {
  const auto files = hostile::SpecialFiles(Fresh("special"), ".plan");
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    PlanImportResult r;
    r.ok = true;
    EXPECT_TRUE(hostile::AnswersAtOnce(
        [&] { r = import_plan_file(f.path, *db, [this](std::shared_ptr<MacroPlanInfo>& p) { return Save(p); }); },
        files))
        << "the import waited on it";
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "cannot open");
  }
  EXPECT_EQ(PlanCount(), 0u);
  EXPECT_EQ(RecordCount(), 0u);
}

// An export is written on the UI thread: a chosen file that is a FIFO, a device or a folder is
// refused at once and left as it was.
TEST_F(Records, APlanFileWrittenToNoRegularFileIsRefusedAtOnce) {
  const std::string dir = Fresh("special-out");
  const auto files = hostile::SpecialFiles(dir, ".plan");
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    bool wrote = true;
    EXPECT_TRUE(hostile::AnswersAtOnce([&] { wrote = write_plan_file(f.path, R"({"planName":"p"})"); }, files))
        << "the export waited on it";
    EXPECT_FALSE(wrote);
  }
  struct stat st {};
  ASSERT_EQ(stat((dir + "/link-to-fifo.plan").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(std::filesystem::is_empty(dir + "/folder.plan"));
}

// A plan's steps are what the scheduler runs round after round: a file with more steps than the
// editor saves, or larger than the import reads, is refused with its reason and stores nothing.
TEST_F(Records, OversizedPlansAreRefusedWithTheirReason) {
  auto plan = [](int steps) {
    std::string list;
    for (int i = 0; i < steps; ++i) list += std::string(i ? "," : "") + R"({"stepName":"重启设备","type":5})";
    return R"({"planName":"p","executeMode":0,"beginTime":0,"endTime":0,"executeNum":1,"intervalTime":0,)"
           R"("unitType":2,"stepData":[)" + list + "]}";
  };
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::wstring shown;
  };
  const Case cases[] = {
      {"steps at the limit", plan(kMaxPlanSteps), true, L"导入成功"},
      {"one step more", plan(kMaxPlanSteps + 1), false, L"导入失败：方案步骤超过1000个"},
      {"a 1.26 MB plan of steps", plan(30000), false, L"导入失败：方案步骤超过1000个"},
      {"a file above the size limit", plan(1) + std::string(kMaxPlanFileBytes, ' '), false,
       L"导入失败：方案文件超过8 MB"},
      {"a file that does not parse", "{", false, L"导入失败"},
  };
  const std::string dir = Fresh("sizes");
  size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(write_plan_file(dir + "/p.plan", c.text));
    auto r = import_plan_file(dir + "/p.plan", *db, [this](std::shared_ptr<MacroPlanInfo>& p) { return Save(p); });
    EXPECT_EQ(r.ok, c.ok) << r.error;
    EXPECT_EQ(import_result_text(r), c.shown);
    EXPECT_EQ(Import(c.text).ok, c.ok);
    if (c.ok) stored += 2;
    EXPECT_EQ(PlanCount(), stored);
  }
}

// Export writes only what import takes: a plan whose recording has more commands than an import
// accepts, or whose file would be larger than an import reads, is refused with its reason and no
// file is offered.
TEST_F(Records, ExportRefusesWhatImportWouldRefuse) {
  auto recording = [](int commands, const std::string& command) {
    std::string text = "{\"commands\":[";
    for (int i = 0; i < commands; ++i) text += (i ? "," : "") + command;
    return text + "]}";
  };
  const std::string shake = R"({"action":"摇一摇","params":[]})";
  const std::string touch = R"({"action":"触控事件","params":[2,2,[1337,1338],[1465,1466],[1337,1338],[1465,1466],[0.0,0.0]]})";
  struct Case {
    const char* name;
    std::vector<std::string> recordings;
    bool ok;
    std::wstring shown;
  };
  const Case cases[] = {
      {"no recording", {}, true, L""},
      {"a recording at the command limit", {recording(kMaxRecordCommands, shake)}, true, L""},
      {"one command more", {recording(kMaxRecordCommands + 1, shake)}, false,
       L"导出失败：录屏方案“录0”的操作超过100000个"},
      {"two recordings under the command limit, too large together",
       {recording(kMaxRecordCommands / 2, touch), recording(kMaxRecordCommands / 2, touch)}, false,
       L"导出失败：方案文件超过8 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MacroCreateInfo> steps = {{MCT_HOME, L"回到桌面", 0, TUT_SECOND, 0}};
    for (size_t i = 0; i < c.recordings.size(); ++i) {
      auto r = StoreRecording(L"录" + std::to_wstring(i), c.recordings[i]);
      steps.push_back({MCT_RECORD, L"录屏", 0, TUT_SECOND, r->id});
    }
    MacroPlanInfo plan;
    plan.id = 5;
    plan.planName = L"导出";
    plan.stepData = write_steps(steps);
    const PlanExport file = export_plan(plan, *db);
    EXPECT_EQ(file.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(file.text, macro_plan_to_json(plan, true, true, *db));
      const PlanImportResult back = Import(file.text);
      EXPECT_TRUE(back.ok) << back.error;
    } else {
      EXPECT_TRUE(file.text.empty());
      EXPECT_EQ(export_result_text(file), c.shown);
      // What an export without the check would write is indeed refused by the import.
      EXPECT_FALSE(Import(macro_plan_to_json(plan, true, true, *db)).ok);
    }
    std::vector<std::shared_ptr<RecordPlanInfo>> left;
    db->loadRecordPlans(left);
    for (const auto& r : left) db->deleteRecordPlan(r->id);
  }
}

// Deleting a recording and stripping it from the plans is one transaction.
TEST_F(Records, DeletingARecordingStripsItsStepsInOneGo) {
  auto r = StoreRecording(L"r");
  auto plan = std::make_shared<MacroPlanInfo>();
  plan->planName = L"p";
  plan->stepData = write_steps({{MCT_RECORD, L"r", 0, 2, r->id}, {MCT_HOME, L"h", 0, 2, 0}});
  ASSERT_TRUE(db->saveMacroPlan(plan));
  std::vector<int64_t> changed;
  EXPECT_FALSE(db->deleteRecordPlanFromPlans(r->id + 100, changed));
  EXPECT_TRUE(changed.empty());
  ASSERT_TRUE(db->deleteRecordPlanFromPlans(r->id, changed));
  EXPECT_EQ(changed, std::vector<int64_t>{plan->id});
  EXPECT_EQ(RecordCount(), 0u);
  std::vector<std::shared_ptr<MacroPlanInfo>> plans;
  db->loadMacroPlans(plans);
  ASSERT_EQ(read_steps(plans[0]->stepData).size(), 1u);
  // Nothing to delete: nothing changes, the plans keep their steps.
  EXPECT_FALSE(db->deleteRecordPlanFromPlans(r->id, changed));
}

TEST_F(Records, ReloadKeepsRunningPlans) {
  for (const wchar_t* name : {L"a", L"b"}) {
    auto p = std::make_shared<MacroPlanInfo>();
    p->planName = name;
    p->stepData = write_steps({{MCT_HOME, L"回到桌面", 0, 2, 0}});
    ASSERT_TRUE(db->saveMacroPlan(p));
  }
  reload_macro_data(true, true, *db);
  ASSERT_EQ(macro_plans().size(), 2u);
  EXPECT_EQ(macro_plans()[0]->stepSummary, L"1.回到桌面   ");
  macro_plans()[1]->running = true;
  reload_macro_data(true, false, *db);
  EXPECT_FALSE(macro_plans()[0]->running);
  EXPECT_TRUE(macro_plans()[1]->running);
  macro_plans().clear();
}

TEST(DeviceList, TickedCodesAsATableConstructor) {
  EXPECT_EQ(ticked_device_list({}), "{}");
  EXPECT_EQ(ticked_device_list({"A1", "B2"}), "{\"A1\",\"B2\"}");
  EXPECT_EQ(ticked_device_list({"A1", "", "x\"y", "q'", "b\\", "C3"}), "{\"A1\",\"C3\"}");
}

}  // namespace
