// The client's one LuaJIT state for macro scripts.
//
// The state runs the program's own script files and the chunks the program builds; data from
// plans, replies and recordings reaches it as values through the C API (CallMethod), never as
// source text. It has the base, table, string, math, bit and coroutine libraries, `os` with only
// time, date and clock, and a `package` table whose path and cpath are empty: `require` finds only
// modules already in package.loaded or package.preload (the program's own, put there by
// RegisterModule or by the loader), never a file. There is no io, ffi, debug, loadfile, dofile or
// loadlib.
// The state is a sandbox for what plans, recordings and replies carry: chunks load as text only
// (no string.dump; load and loadstring refuse precompiled code) and of at most kMaxChunkBytes, the
// string metatable is hidden, the state's memory is capped (kMemoryLimitBytes, through the
// engine's allocator), each call into the state (a chunk, a method, a scheduler step) may run
// kInstructionBudget instructions before it fails, and the pattern functions (find, match, gmatch,
// gsub) are the engine's own, each call bounded to kPatternSteps matcher steps and stopped by
// Interrupt. Work that one instruction does over the heap counts too: each step of the matcher
// (and each 16 bytes a plain find passes over) is an instruction of the call; every growth of the
// state's memory costs the budget one instruction per kChargeBytesPerInstruction bytes, and so do
// the bytes of what string.sub, upper, lower, reverse, format and table.concat return (also where
// the result existed already and nothing was allocated); string.rep and string.sub are the
// engine's own, and rep stops at Interrupt. While interrupted, the state's memory does not grow,
// so that library work ends at its next allocation. collectgarbage offers "collect", "count" and
// "step"; the collector's work is counted against the budget (kCollectBytesPerInstruction) and a
// collection ends when the engine is interrupted. An xpcall whose handler fails because the budget ran out or the engine was
// interrupted raises that error instead of returning.
// A call past its budget has a grace of a million instructions, with one more collection,
// uncounted (what its failure let go); then every instruction raises. A coroutine whose resume met
// one that ended while the call was past its budget is let finish on its own (kRescueInstructions
// and one collection, alone in the state), so that a scheduler outlives a task that ran away; the
// call then ends once that coroutine yields or returns.
// Every call into the state is protected: an error anywhere in it, a metamethod that a script put
// on the globals or on the object of CallMethod included, fails that call alone, with its reason.
// The module "engine" (require("engine")) tells scripts the work the call under way has done so far
// (engine.work(), in instructions), so that long work can give way within a call.
// The JIT compiler is off: the interpreter honours the count hook with which Interrupt ends a
// running chunk (compiled loops would not look at it).
//
// Threads: one thread at a time uses the engine (the macro command thread once the scripts are
// loaded); Interrupt may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/macro_limits.h"

struct lua_State;

// One argument of CallMethod: a number, a string, a bool, or a list of strings (a Lua array).
using LuaArg = std::variant<double, std::string, bool, std::vector<std::string>>;

class LuaEngine {
 public:
  // Decoding the largest recording a plan file carries (8 MiB of two-point touches) takes up to
  // 70 MB of the state, about 52 MB of which stay while it replays.
  static constexpr size_t kLargestRecordingBytes = size_t{72} << 20;
  // Room for that many such recordings replaying at once (one of them still being decoded) beside
  // the scripts' own; a plan past it fails alone (its task ends "failed").
  static constexpr int kRecordingsAtOnce = 6;
  static constexpr size_t kMemoryLimitBytes = kRecordingsAtOnce * kLargestRecordingBytes + (size_t{16} << 20);
  // Some 15 s of the interpreter: only a runaway script gets there. The program's own calls give
  // way long before (a scheduler step stops at a few million instructions; the decode of a long
  // recording is spread over many steps).
  static constexpr uint64_t kInstructionBudget = 1000000000;
  static constexpr uint64_t kPatternSteps = 20000000;
  // The longest text compiled as a chunk (load, loadstring and the engine's own calls): what a
  // plan file may hold. Compiling does not look at Interrupt, so its length is what bounds it.
  static constexpr size_t kMaxChunkBytes = kMacroPlanFileMaxBytes;
  // A collection costs the budget one instruction per this many bytes of the state's memory.
  static constexpr size_t kCollectBytesPerInstruction = 4;
  // A growth of the state's memory, and the bytes a heap-sized string function makes, cost the
  // budget one instruction per this many bytes.
  static constexpr size_t kChargeBytesPerInstruction = 4;
  // The instructions of a coroutine let finish after the one it resumed ended past the budget.
  static constexpr uint64_t kRescueInstructions = 100000;

  LuaEngine();
  ~LuaEngine();
  LuaEngine(const LuaEngine&) = delete;
  LuaEngine& operator=(const LuaEngine&) = delete;

  // Loads and runs the chunk with no arguments; true on success. A load or run error is reported
  // ("[LuaJit Error]:" with the message and a traceback) and gives false. The stack top is restored.
  bool DoString(const std::string& chunk);
  // As DoString, but asks for nResults results and leaves them on the stack for the caller on
  // success (the caller pops them). On failure the stack is as it was.
  bool DoStringResults(const std::string& chunk, int nResults);
  // Runs a chunk that returns one value: a string is copied to out, anything else gives
  // "[Non-string result]". False on a load or run error.
  bool DoStringToText(const std::string& chunk, std::string& out);
  // Compiles a chunk of the program's own once, for running many times: a handle, or -1 when it
  // does not compile (reported). RunCompiled runs it as DoString does, or, with out, as
  // DoStringToText does.
  int Compile(const std::string& chunk);
  bool RunCompiled(int handle, std::string* out = nullptr);
  // Reads the file and runs it as a chunk named after the file; false when it cannot be read.
  bool DoFile(const std::string& path);
  // Runs the file and keeps what it returned as the module `name` for require (true when the
  // chunk returns nothing).
  bool RegisterModule(const std::string& name, const std::string& path);
  // The same for a chunk's text (chunkName names it in error reports).
  bool DoText(const std::string& text, const std::string& chunkName);
  bool RegisterModuleText(const std::string& name, const std::string& text, const std::string& chunkName);
  // Calls object:method(args...) on the global table `object`; false when the object or the
  // method is missing or the call raises an error (reported as above).
  bool CallMethod(const std::string& object, const std::string& method, const std::vector<LuaArg>& args);
  // A global function that scripts call; fn gets the call's first argument as text (empty when
  // it is not a string or number) and returns nothing to the script.
  void RegisterTextFunction(const std::string& name, std::function<void(const std::string&)> fn);

  // While set, a running chunk ends with the error "interrupted" within a few thousand
  // instructions, and every later chunk ends the same way at its start.
  void Interrupt(bool on) { interrupted_.store(on); }
  bool interrupted() const { return interrupted_.load(); }
  // For functions that scripts call and that wait: whether the engine that owns L is interrupted
  // (false for a state of no engine).
  static bool IsInterrupted(lua_State* L);
  // For the engine's pattern matcher (the running thread only): its steps count against the call
  // under way as instructions, a thousand at a time; raises as the count hook does.
  void CountPatternSteps(lua_State* L, uint64_t steps) {
    stepCarry_ += steps;
    if (stepCarry_ >= kStepsCountedAtOnce) {
      const uint64_t counted = stepCarry_;
      stepCarry_ = 0;
      Spend(L, counted);
    }
  }

  // Reports the error value on the top of the stack when flag is non-zero and the stack is not
  // empty ("[LuaJit Error]:", a line feed and the message with its traceback), then pops it;
  // otherwise reports "[LuaJit Error]: Unknown error (stack empty)". Never shown to the user.
  void ReportError(int flag);

  // Where error reports go (default: the debugging output). Tests collect them.
  void SetErrorSink(std::function<void(const std::string&)> sink);

  lua_State* state() const { return L_; }
  // Bytes the state holds now.
  size_t memoryUsed() const;
  // The memory cap from now on (tests use a small one).
  void SetMemoryLimit(size_t bytes);
  // The instruction budget of each later call (tests use a small one).
  void SetInstructionBudget(uint64_t instructions) { budget_ = instructions; }
  // The work of the last call into the state (or of the call under way), in instructions (counted
  // by thousands while nothing is amiss), the collector's work and the bytes made included.
  uint64_t workOfLastCall() const { return work_; }

 private:
  // Where the call under way stands with its budget: within it; past it, in its grace; or ending,
  // every instruction raising but those of the coroutine let finish (rescued_).
  enum class Phase { kWithin, kGrace, kEnding };

  bool Run(int nargs, int nresults);
  void Report(const std::string& text);
  static void CountHook(lua_State* L, struct lua_Debug* ar);
  // Counts instructions against the call under way; raises "interrupted" or the budget's error
  // when the call must end. Only where a Lua error may be raised (the hook, a library function).
  void Spend(lua_State* L, uint64_t instructions);
  // Counts bytes the state grows by (the allocator: raises nothing). False when the growth is
  // refused (the engine is interrupted); a call that must end has its hook brought forward to the
  // next instruction, which raises.
  bool Grow(size_t bytes);
  // The coroutine L resumed one that ended while the call was past its budget: L alone goes on.
  void Rescue(lua_State* L);
  void SetHookEvery(int instructions);
  static LuaEngine* Of(lua_State* L);
  static int CallMethodInState(lua_State* L);
  static int CollectGarbage(lua_State* L);
  static int Work(lua_State* L);
  static int Stopping(lua_State* L);
  static int ResumeCoroutine(lua_State* L);
  static int StringRep(lua_State* L);
  static int StringSub(lua_State* L);
  static int StringWork(lua_State* L);
  struct Memory;
  static void* Allocate(void* ud, void* ptr, size_t osize, size_t nsize);

  std::unique_ptr<Memory> memory_;  // outlives L_
  lua_State* L_ = nullptr;
  // The accounting of the call under way (the running thread only).
  uint64_t budget_ = kInstructionBudget;
  uint64_t used_ = 0;              // counted against the budget (past it: against the grace)
  uint64_t work_ = 0;              // all of it, never reset by the grace
  Phase phase_ = Phase::kWithin;
  int hookEvery_ = 0;              // instructions between calls of the count hook
  lua_State* rescued_ = nullptr;   // ending: the coroutine let finish
  uint64_t rescueLeft_ = 0;        // its instructions left
  int collectsLeft_ = 0;           // past the budget: collections still done (uncounted)
  size_t chargeCarry_ = 0;         // bytes grown not yet counted (less than an instruction's worth)
  static constexpr uint64_t kStepsCountedAtOnce = 1000;
  uint64_t stepCarry_ = 0;         // matcher steps not yet counted (fewer than kStepsCountedAtOnce)
  std::atomic<bool> interrupted_{false};
  std::function<void(const std::string&)> errorSink_;
  std::vector<std::unique_ptr<std::function<void(const std::string&)>>> textFunctions_;
};
