// The script engine on real LuaJIT: chunks and their errors, values through the C API, the
// closed-off libraries, registered modules, and ending a running chunk from another thread.
#include <gtest/gtest.h>
#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "core/lua_engine.h"

namespace {

struct Engine : testing::Test {
  void SetUp() override {
    engine.SetErrorSink([this](const std::string& line) { errors.push_back(line); });
  }
  std::string Eval(const std::string& chunk) {
    std::string out;
    EXPECT_TRUE(engine.DoStringToText(chunk, out)) << chunk;
    return out;
  }
  std::string TempFile(const std::string& name, const std::string& text) {
    std::string path = testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  LuaEngine engine;
  std::vector<std::string> errors;
};

TEST_F(Engine, ChunksResultsAndErrorsLeaveTheStackAsItWas) {
  lua_State* L = engine.state();
  const int top = lua_gettop(L);
  EXPECT_TRUE(engine.DoString("x = 41 + 1"));
  EXPECT_EQ(Eval("return tostring(x)"), "42");
  EXPECT_EQ(Eval("return 5"), "[Non-string result]");
  EXPECT_EQ(Eval("return nil"), "[Non-string result]");
  EXPECT_EQ(Eval("return 'a\\0b'"), std::string("a\0b", 3));
  std::string out = "kept";
  EXPECT_FALSE(engine.DoStringToText("return (", out));  // does not compile
  EXPECT_EQ(out, "kept");
  EXPECT_FALSE(engine.DoString("error('boom')"));
  EXPECT_FALSE(engine.DoString("local t = nil; t.x = 1"));
  EXPECT_EQ(lua_gettop(L), top);
  ASSERT_EQ(errors.size(), 3u);
  for (const auto& e : errors) EXPECT_EQ(e.rfind("[LuaJit Error]:", 0), 0u) << e;
  EXPECT_NE(errors[1].find("boom"), std::string::npos);
  EXPECT_NE(errors[1].find("stack traceback"), std::string::npos) << errors[1];
}

// Nothing in the state reaches files, processes or native code.
TEST_F(Engine, NoFileProcessOrNativeAccess) {
  const char* gone[] = {"io",          "ffi",        "debug",        "dofile",          "loadfile",
                        "os.exit",     "os.execute", "os.remove",    "os.rename",       "os.tmpname",
                        "os.getenv",   "os.setlocale", "os.difftime", "package.loadlib", "package.loaders",
                        "package.seeall", "jit",     "module",       "newproxy"};
  for (const char* name : gone) {
    EXPECT_EQ(Eval(std::string("return type(") + name + ")"), "nil") << name;
  }
  EXPECT_EQ(Eval("return type(os.time()) .. type(os.clock()) .. type(os.date('*t')) .. type(string.format)"),
            "numbernumbertablefunction");
  // No search path: require finds only what the program put into package.loaded or preload.
  EXPECT_EQ(Eval("return '[' .. package.path .. '][' .. package.cpath .. ']'"), "[][]");
  EXPECT_FALSE(engine.DoString("require('io')"));
  EXPECT_FALSE(engine.DoString("package.path = './?.lua' package.cpath = './?.so' require('json')"));
  EXPECT_EQ(Eval("package.preload.p = function(name) return {n = name} end return require('p').n .. "
                 "tostring(package.loaded.p == require('p'))"),
            "ptrue");
  EXPECT_EQ(Eval("return type(coroutine.create) .. type(bit.band) .. type(table.concat)"),
            "functionfunctionfunction");
}

TEST_F(Engine, FilesAndRegisteredModules) {
  std::string json = TempFile("json.lua", "local M = {} function M.encode(v) return '[' .. v .. ']' end return M");
  std::string main = TempFile("main.lua", "local json = require('json') g_out = json.encode('x')");
  std::string bad = TempFile("bad.lua", "this is not lua");
  EXPECT_FALSE(engine.DoFile(main));  // the module is not registered yet
  EXPECT_TRUE(engine.RegisterModule("json", json));
  EXPECT_TRUE(engine.DoFile(main));
  EXPECT_EQ(Eval("return g_out"), "[x]");
  EXPECT_FALSE(engine.DoFile(bad));
  EXPECT_FALSE(engine.DoFile(testing::TempDir() + "/no-such-file.lua"));
  EXPECT_NE(errors.back().find("bad.lua"), std::string::npos) << errors.back();
}

// Values reach a method as values: a text that would end a quoted literal and call os.exit stays
// the text it was.
TEST_F(Engine, MethodArgumentsArriveAsValues) {
  ASSERT_TRUE(engine.DoString(R"(
    mgr = {}
    function mgr:add(plan, devices, flag, id)
      self.plan, self.devices, self.flag, self.id = plan, devices, flag, id
    end)"));
  const std::string plan = "{\"name\":\"a'); os.exit(1) --\",\"s\":\"\\\\\"}\n]]";
  ASSERT_TRUE(engine.CallMethod("mgr", "add",
                                {plan, std::vector<std::string>{"id1", "i'd\"2"}, false, -5.0}));
  EXPECT_EQ(Eval("return mgr.plan"), plan);
  EXPECT_EQ(Eval("return table.concat(mgr.devices, '|') .. #mgr.devices"), "id1|i'd\"2" "2");
  EXPECT_EQ(Eval("return tostring(mgr.flag) .. ' ' .. tostring(mgr.id)"), "false -5");
  EXPECT_FALSE(engine.CallMethod("nobody", "add", {}));
  EXPECT_FALSE(engine.CallMethod("mgr", "missing", {}));
  EXPECT_TRUE(engine.DoString("function mgr:fail() error('inside') end"));
  EXPECT_FALSE(engine.CallMethod("mgr", "fail", {}));
  EXPECT_EQ(lua_gettop(engine.state()), 0);
}

// Results stay for the caller; errors are reported with a traceback, or as an unknown error when
// the stack holds nothing.
TEST_F(Engine, ResultsOnTheStackAndErrorReports) {
  lua_State* L = engine.state();
  ASSERT_TRUE(engine.DoStringResults("return 1, 'two', {3}", 3));
  ASSERT_EQ(lua_gettop(L), 3);
  EXPECT_EQ(lua_tointeger(L, 1), 1);
  EXPECT_STREQ(lua_tostring(L, 2), "two");
  EXPECT_TRUE(lua_istable(L, 3));
  lua_settop(L, 0);
  EXPECT_FALSE(engine.DoStringResults("local function inner() error('deep') end inner()", 1));
  EXPECT_FALSE(engine.DoStringResults("return (", 1));
  EXPECT_EQ(lua_gettop(L), 0);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("[LuaJit Error]:\n", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find("deep"), std::string::npos);
  EXPECT_NE(errors[0].find("in function 'inner'"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("expected"), std::string::npos) << errors[1];
  errors.clear();
  engine.ReportError(0);
  engine.ReportError(1);  // nothing on the stack
  lua_pushstring(L, "plain message");
  engine.ReportError(1);
  EXPECT_EQ(lua_gettop(L), 0);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "[LuaJit Error]: Unknown error (stack empty)");
  EXPECT_EQ(errors[1], "[LuaJit Error]: Unknown error (stack empty)");
  EXPECT_EQ(errors[2].rfind("[LuaJit Error]:\nplain message\nstack traceback:", 0), 0u) << errors[2];
}

TEST_F(Engine, CompiledChunksRunManyTimes) {
  const int count = engine.Compile("n = (n or 0) + 1 return tostring(n)");
  ASSERT_GE(count, 0);
  std::string out;
  EXPECT_TRUE(engine.RunCompiled(count, &out));
  EXPECT_EQ(out, "1");
  EXPECT_TRUE(engine.RunCompiled(count));
  EXPECT_TRUE(engine.RunCompiled(count, &out));
  EXPECT_EQ(out, "3");
  EXPECT_EQ(engine.Compile("return ("), -1);
  EXPECT_FALSE(engine.RunCompiled(-1));
  const int fails = engine.Compile("error('x')");
  EXPECT_FALSE(engine.RunCompiled(fails, &out));
  EXPECT_EQ(out, "3");
  EXPECT_EQ(lua_gettop(engine.state()), 0);
}

TEST_F(Engine, TextFunctions) {
  std::vector<std::string> got;
  engine.RegisterTextFunction("状态通知", [&](const std::string& text) { got.push_back(text); });
  EXPECT_TRUE(engine.DoString("状态通知('[{\"id\":1}]') 状态通知(12) 状态通知({})"));
  EXPECT_EQ(got, (std::vector<std::string>{"[{\"id\":1}]", "12", ""}));
}

// A runaway chunk ends once another thread interrupts it, pcall or coroutines notwithstanding;
// the engine runs nothing more until the interrupt is lifted.
TEST_F(Engine, InterruptEndsARunningChunk) {
  const char* chunks[] = {
      "local x = 0 while true do x = x + 1 end",
      "while true do pcall(function() while true do end end) end",
      "local co = coroutine.create(function() while true do end end) while true do coroutine.resume(co) end",
  };
  for (const char* chunk : chunks) {
    engine.Interrupt(false);
    std::thread stopper([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      engine.Interrupt(true);
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine.DoString(chunk)) << chunk;
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << chunk;
    EXPECT_NE(errors.back().find("interrupted"), std::string::npos) << errors.back();
  }
  EXPECT_FALSE(engine.DoString("y = 1"));
  engine.Interrupt(false);
  EXPECT_TRUE(engine.DoString("y = 1"));
  EXPECT_EQ(Eval("return tostring(y)"), "1");
}

// Heap-sized work in one call of the string library: a loop making the same result again and again
// (nothing is allocated after the first), or a text grown by concatenation, ends on the budget
// like any other loop, its bytes counted; a long repetition counts as the bytes it made; a pattern
// searched for through a long text again and again counts the matcher's steps. Each row
// is interrupted after 20 s should it run on. The engine's own rep and sub keep the library's
// results.
TEST_F(Engine, HeapSizedLibraryWorkCountsAgainstTheBudget) {
  ASSERT_TRUE(engine.DoString("g_text = string.rep('ab', 1e7) g_parts = {} "
                              "for i = 1, 20 do g_parts[i] = g_text:sub(i, i + 999999) end "
                              "g_piece = string.rep('p', 65536)"));
  ASSERT_TRUE(engine.DoString("local s = string.rep('x', 100 * 1024 * 1024)"));
  EXPECT_GE(engine.workOfLastCall(), (size_t{100} << 20) / LuaEngine::kChargeBytesPerInstruction);
  engine.SetInstructionBudget(50000000);
  struct Case {
    const char* name;
    const char* chunk;
  };
  const Case cases[] = {
      {"repetition", "while true do local s = string.rep('x', 2e7) end"},
      {"repetition with a separator", "while true do local s = ('ab'):rep(5e6, 'cc') end"},
      {"upper", "while true do local s = g_text:upper() end"},
      {"lower", "while true do local s = g_text:lower() end"},
      {"reverse", "while true do local s = g_text:reverse() end"},
      {"sub", "while true do local s = g_text:sub(2) end"},
      {"format", "while true do local s = string.format('%s.', g_text) end"},
      {"table.concat", "while true do local s = table.concat(g_parts) end"},
      {"concatenation growing a text", "local s = '' while true do s = s .. g_piece end"},
      {"find", "while true do local a = g_parts[1]:find('c') end"},
      {"match", "while true do local a = g_parts[1]:match('a*c') end"},
      {"gmatch", "while true do for w in g_parts[1]:gmatch('ac') do end end"},
      {"gsub", "while true do local s = g_parts[1]:gsub('ac', '') end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 2000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (!done.load()) engine.Interrupt(true);
    });
    EXPECT_FALSE(engine.DoString(c.chunk));
    done.store(true);
    watchdog.join();
    engine.Interrupt(false);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("instruction budget exceeded"), std::string::npos) << errors.back().substr(0, 300);
    ASSERT_TRUE(engine.DoString("collectgarbage()"));
  }
  engine.SetInstructionBudget(LuaEngine::kInstructionBudget);
  // string.rep's results, separators and bounds as the library's.
  EXPECT_EQ(Eval("return string.rep('ab', 3) .. '|' .. string.rep('ab', 3, ', ') .. '|' .. string.rep('x', 0) .. "
                 "'|' .. string.rep('x', -2) .. '|' .. ('-'):rep(1, '+') .. '|' .. string.rep('', 5, '.') .. '|' .. "
                 "string.rep('y', 2.9) .. '|' .. #string.rep('abc', 1000, '/')"),
            "ababab|ab, ab, ab|||-|....|yy|3999");
  EXPECT_FALSE(engine.DoString("return string.rep('x', 2^40)"));
  EXPECT_NE(errors.back().find("too large"), std::string::npos) << errors.back();
  EXPECT_FALSE(engine.DoString("return string.rep()"));
  // string.sub's positions as the library's.
  EXPECT_EQ(Eval("local s = 'hello' return s:sub(2) .. '|' .. s:sub(-3) .. '|' .. s:sub(0) .. '|' .. s:sub(2, 3) .. "
                 "'|' .. s:sub(4, 2) .. '|' .. s:sub(-100, 100) .. '|' .. s:sub(3, -2) .. '|' .. s:sub('2', '3') .. "
                 "'|' .. s:sub(6) .. '|' .. string.sub(12345, 2, 3)"),
            "ello|llo|hello|el||hello|ll|el||23");
  EXPECT_FALSE(engine.DoString("return string.sub('x')"));
  EXPECT_FALSE(engine.DoString("return string.sub({}, 1)"));
}

// A chunk busy with heap-sized library work (a long repetition, then a compile refused as too long;
// a repetition with a separator; a long text changed whole) ends within a second of Interrupt,
// also in a build with sanitizers and on a busy machine, and reports that it was interrupted.
TEST_F(Engine, InterruptEndsHeapSizedLibraryWork) {
  std::atomic<int> began{0};
  engine.RegisterTextFunction("began", [&](const std::string&) { began.fetch_add(1); });
  const char* chunks[] = {
      "began() while true do local f, e = load(string.rep('x=1;', 5e7)) end",
      "began() while true do local s = ('ab'):rep(2.5e7, 'cc') end",
      "local s = string.rep('ab', 2^22) began() while true do local u = s:upper() end",
  };
  for (const char* chunk : chunks) {
    SCOPED_TRACE(chunk);
    errors.clear();
    began = 0;
    std::atomic<bool> ran{true};
    std::thread script([&] { ran = engine.DoString(chunk); });
    for (int i = 0; i < 3000 && began.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(began.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the loop
    const auto interrupted = std::chrono::steady_clock::now();
    engine.Interrupt(true);
    script.join();
    const auto took = std::chrono::steady_clock::now() - interrupted;
    engine.Interrupt(false);
    EXPECT_FALSE(ran.load());
    EXPECT_LT(took, std::chrono::seconds(1));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("interrupted"), std::string::npos) << errors.back();
    ASSERT_TRUE(engine.DoString("collectgarbage() collectgarbage()"));
  }
}

// A coroutine whose resume met one that ran past the budget goes on by itself: it collects what
// the failure let go (a heap of some 40 MiB, more than the grace would pay for), keeps the reason
// and ends its call's work, whether the other one ran on after the budget's error or not. Past that
// it raises like any other code, so a loop of runaway coroutines still ends.
TEST_F(Engine, ACoroutineOutlivesOneThatRanPastTheBudget) {
  ASSERT_TRUE(engine.DoString("g_big = {} for i = 1, 1e6 do g_big[i] = {} end"));
  ASSERT_GT(engine.memoryUsed(), size_t{16} << 20);
  engine.SetInstructionBudget(20000000);
  struct Case {
    const char* name;
    const char* body;  // of the coroutine that runs away
  };
  const Case cases[] = {
      {"a loop without end", "while true do end"},
      {"a loop that catches the budget's error", "while true do pcall(function() while true do end end) end"},
      {"a loop that catches it and collects", "pcall(function() while true do end end) while true do collectgarbage() end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    EXPECT_TRUE(engine.DoString(std::string("g_reason, g_after = nil, nil "
                                            "local co = coroutine.create(function() ") +
                                c.body +
                                " end) "
                                "local ok, e = coroutine.resume(co) "
                                "collectgarbage() g_reason = tostring(e) g_after = coroutine.status(co)"))
        << (errors.empty() ? "" : errors.back());
    EXPECT_NE(Eval("return g_reason").find("instruction budget exceeded"), std::string::npos);
    EXPECT_EQ(Eval("return g_after"), "dead");
  }
  EXPECT_FALSE(engine.DoString(
      "while true do coroutine.resume(coroutine.create(function() while true do end end)) end"));
  EXPECT_NE(errors.back().find("instruction budget exceeded"), std::string::npos) << errors.back();
  ASSERT_TRUE(engine.DoString("g_big = nil collectgarbage()"));
}

// What scripts keep of the collector, and the work of a call as the engine counts it: a loop of a
// million rounds shows in the call's work (instructions, the collector's included) and in what the
// script reads of it, and a method's call is counted afresh.
TEST_F(Engine, TheCollectorsOptionsAndTheWorkOfACall) {
  EXPECT_EQ(Eval("return type(collectgarbage('count')) .. type(collectgarbage('step', 1)) .. "
                 "tostring(collectgarbage()) .. tostring(collectgarbage('collect'))"),
            "numberboolean00");
  for (const char* option : {"stop", "restart", "setpause", "setstepmul", "nonsense"}) {
    EXPECT_FALSE(engine.DoString(std::string("collectgarbage('") + option + "', 100)")) << option;
    EXPECT_NE(errors.back().find("not available"), std::string::npos) << errors.back();
  }
  EXPECT_EQ(Eval("local e = require('engine') local before = e.work() local x = 0 "
                 "for i = 1, 1000000 do x = x + i end "
                 "return tostring(e.work() - before >= 1000000)"),
            "true");
  EXPECT_GE(engine.workOfLastCall(), 1000000u);
  ASSERT_TRUE(engine.DoString("mgr = {} function mgr:idle() end"));
  ASSERT_TRUE(engine.CallMethod("mgr", "idle", {}));
  EXPECT_LT(engine.workOfLastCall(), 10000u);
  // A collection of a large heap counts as the work of going through it.
  ASSERT_TRUE(engine.DoString("g_big = {} for i = 1, 200000 do g_big[i] = {} end"));
  ASSERT_TRUE(engine.DoString("collectgarbage()"));
  EXPECT_GE(engine.workOfLastCall(), engine.memoryUsed() / LuaEngine::kCollectBytesPerInstruction / 2);
  ASSERT_TRUE(engine.DoString("g_big = nil collectgarbage()"));
}

// A finalizer of the program's own (set through the C interface) still meets the memory limit
// while the state closes.
TEST(EngineClose, FinalizersKeepTheMemoryLimit) {
  std::vector<std::string> seen;
  {
    LuaEngine engine;
    engine.RegisterTextFunction("seen", [&](const std::string& t) { seen.push_back(t); });
    lua_State* L = engine.state();
    lua_newuserdata(L, 1);
    lua_newtable(L);
    ASSERT_EQ(luaL_loadstring(L, "return function() seen(tostring((pcall(string.rep, 'x', 256 * 1024 * 1024)))) end"),
              0);
    lua_call(L, 0, 1);
    lua_setfield(L, -2, "__gc");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "g_kept");
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "false");
}

}  // namespace
