#include "core/lua_engine.h"

#include <lua.hpp>
#include <luajit.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/static_tables.h"
#include "core/utils.h"
#include "ui/global_manager.h"

namespace {

// Registry keys (addresses only).
char kEngineKey;
char kModulesKey;

constexpr int kHookCount = 1000;  // instructions between two calls of the count hook
constexpr uint64_t kBudgetGrace = 1000000;  // instructions a call may run past its budget
// The longest string the interpreter makes (LuaJIT's own bound).
constexpr uint64_t kMaxStringBytes = 0x7fffff00;
// The string functions count the bytes of results from this length on (shorter ones are seen by
// the count hook soon enough).
constexpr size_t kChargeFromBytes = 4096;
constexpr uint64_t kPatternSteps = LuaEngine::kPatternSteps;

// ---- nesting of C calls ----
//
// Lua calling Lua never deepens the C stack, but a library function that calls back into Lua does
// (a coroutine resumed, a gsub or sort callback, a metamethod reached from C, a preload run by
// require), and a script can chain such calls without end. Each of them first checks how much of
// the thread's C stack the outermost call into the state has used so far and fails past
// kMaxScriptCStack, so that the chain ends with an error instead of overrunning the stack.
constexpr uintptr_t kMaxScriptCStack = uintptr_t{256} << 10;
// Where the outermost call into a state on this thread began (null while none runs).
thread_local const char* tlsCallBase = nullptr;

void CheckNesting(lua_State* L) {
  if (!tlsCallBase) return;
  const auto base = reinterpret_cast<uintptr_t>(tlsCallBase);
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (here < base && base - here > kMaxScriptCStack) luaL_error(L, "C stack overflow (calls nested too deep)");
}

// A library function that may call back into Lua, behind the nesting check (the function is the
// closure's upvalue).
int NestedCall(lua_State* L) {
  CheckNesting(L);
  const int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, n, LUA_MULTRET);
  return lua_gettop(L);
}

// Replaces table[field] (a function) with the same behind the nesting check.
void GuardField(lua_State* L, int table, const char* field) {
  if (table < 0 && table > LUA_REGISTRYINDEX) table = lua_gettop(L) + table + 1;
  lua_getfield(L, table, field);
  if (lua_isfunction(L, -1)) {
    lua_pushcclosure(L, NestedCall, 1);
    lua_setfield(L, table, field);
  } else {
    lua_pop(L, 1);
  }
}

// coroutine.wrap: the function it returns resumes the coroutine, so it takes the check as well.
int GuardedWrap(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, 1);
  lua_pushcclosure(L, NestedCall, 1);
  return 1;
}

// Ends the call under way because the engine was interrupted. The hook then ends the chunk at its
// next instruction, even where a pcall caught this.
int RaiseInterrupted(lua_State* L) {
  lua_sethook(L, lua_gethook(L), LUA_MASKCOUNT, 1);
  return luaL_error(L, "interrupted");
}

// ---- bounded pattern matching ----
//
// string.find, string.match, string.gmatch and string.gsub of the state: Lua's pattern language,
// matched by the code below instead of the library's, which cannot be stopped once it runs (a
// backtracking pattern over a few hundred characters can run for minutes). Each call may take
// kPatternSteps steps of the matcher and ends at once when the engine is interrupted.

constexpr char kEsc = '%';
constexpr char kSpecials[] = "^$*+?.([%-";
constexpr int kMaxCaptures = 32;
constexpr ptrdiff_t kCapUnfinished = -1;
constexpr ptrdiff_t kCapPosition = -2;
constexpr int kMaxMatchDepth = 200;

struct MatchState {
  const char* src_init;
  const char* src_end;
  const char* p_end;
  lua_State* L;
  int level;
  int matchdepth;
  uint64_t steps;
  LuaEngine* engine;
  struct {
    const char* init;
    ptrdiff_t len;
  } capture[kMaxCaptures];
};

LuaEngine* EngineOf(lua_State* L);

void InitMatch(MatchState& ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
  ms.L = L;
  ms.src_init = s;
  ms.src_end = s + ls;
  ms.p_end = p + lp;
  ms.level = 0;
  ms.matchdepth = kMaxMatchDepth;
  ms.steps = 0;
  ms.engine = EngineOf(L);
}

void Step(MatchState* ms, uint64_t n = 1) {
  ms->steps += n;
  if (ms->steps > kPatternSteps) luaL_error(ms->L, "string pattern too costly");
  if (ms->engine) ms->engine->CountPatternSteps(ms->L, n);
}

// A bracket class is read from end to end each time it is met: it costs one step per 16 bytes.
void StepClass(MatchState* ms, const char* p, const char* ep) {
  const auto len = static_cast<uint64_t>(ep - p);
  if (len >= 16) Step(ms, len / 16);
}

inline int uchar(char c) { return static_cast<unsigned char>(c); }

int CheckCapture(MatchState* ms, int l) {
  l -= '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
    return luaL_error(ms->L, "invalid capture index");
  return l;
}

int CaptureToClose(MatchState* ms) {
  int level = ms->level;
  for (level--; level >= 0; level--)
    if (ms->capture[level].len == kCapUnfinished) return level;
  return luaL_error(ms->L, "invalid pattern capture");
}

const char* ClassEnd(MatchState* ms, const char* p) {
  switch (*p++) {
    case kEsc:
      if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (ends with '%%')");
      return p + 1;
    case '[': {
      const char* open = p;
      if (p < ms->p_end && *p == '^') p++;
      do {
        if (p >= ms->p_end) luaL_error(ms->L, "malformed pattern (missing ']')");
        if (*(p++) == kEsc && p < ms->p_end) p++;
      } while (p >= ms->p_end || *p != ']');
      StepClass(ms, open, p);
      return p + 1;
    }
    default:
      return p;
  }
}

int MatchClass(int c, int cl) {
  int res;
  switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'g': res = std::isgraph(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
  }
  return std::islower(cl) ? res : !res;
}

int MatchBracketClass(int c, const char* p, const char* ec) {
  int sig = 1;
  if (*(p + 1) == '^') {
    sig = 0;
    p++;
  }
  while (++p < ec) {
    if (*p == kEsc) {
      p++;
      if (MatchClass(c, uchar(*p))) return sig;
    } else if (*(p + 1) == '-' && p + 2 < ec) {
      p += 2;
      if (uchar(*(p - 2)) <= c && c <= uchar(*p)) return sig;
    } else if (uchar(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

int SingleMatch(MatchState* ms, const char* s, const char* p, const char* ep) {
  if (s >= ms->src_end) return 0;
  const int c = uchar(*s);
  switch (*p) {
    case '.': return 1;
    case kEsc: return MatchClass(c, uchar(*(p + 1)));
    case '[':
      StepClass(ms, p, ep);
      return MatchBracketClass(c, p, ep - 1);
    default: return uchar(*p) == c;
  }
}

const char* Match(MatchState* ms, const char* s, const char* p);

const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
  if (p + 1 >= ms->p_end) luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
  if (s >= ms->src_end || *s != *p) return nullptr;
  const int b = *p, e = *(p + 1);
  int cont = 1;
  while (++s < ms->src_end) {
    Step(ms);
    if (*s == e) {
      if (--cont == 0) return s + 1;
    } else if (*s == b) {
      cont++;
    }
  }
  return nullptr;
}

const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (SingleMatch(ms, s + i, p, ep)) {
    Step(ms);
    i++;
  }
  while (i >= 0) {
    const char* res = Match(ms, s + i, ep + 1);
    if (res) return res;
    i--;
  }
  return nullptr;
}

const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    const char* res = Match(ms, s, ep + 1);
    if (res) return res;
    if (SingleMatch(ms, s, p, ep))
      s++;
    else
      return nullptr;
  }
}

const char* StartCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
  const int level = ms->level;
  if (level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[level].init = s;
  ms->capture[level].len = what;
  ms->level = level + 1;
  const char* res = Match(ms, s, p);
  if (!res) ms->level--;
  return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
  const int l = CaptureToClose(ms);
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = Match(ms, s, p);
  if (!res) ms->capture[l].len = kCapUnfinished;
  return res;
}

const char* MatchCapture(MatchState* ms, const char* s, int l) {
  l = CheckCapture(ms, l);
  const size_t len = static_cast<size_t>(ms->capture[l].len);  // a position capture never fits
  if (static_cast<size_t>(ms->src_end - s) < len) return nullptr;
  Step(ms, len / 64 + 1);
  if (std::memcmp(ms->capture[l].init, s, len) == 0) return s + len;
  return nullptr;
}

const char* Match(MatchState* ms, const char* s, const char* p) {
  if (ms->matchdepth-- == 0) luaL_error(ms->L, "pattern too complex");
init:
  Step(ms);
  if (p != ms->p_end) {
    switch (*p) {
      case '(':
        if (p + 1 < ms->p_end && *(p + 1) == ')')
          s = StartCapture(ms, s, p + 2, kCapPosition);
        else
          s = StartCapture(ms, s, p + 1, kCapUnfinished);
        break;
      case ')':
        s = EndCapture(ms, s, p + 1);
        break;
      case '$':
        if (p + 1 != ms->p_end) goto dflt;
        s = (s == ms->src_end) ? s : nullptr;
        break;
      case kEsc:
        if (p + 1 >= ms->p_end) goto dflt;
        switch (*(p + 1)) {
          case 'b':
            s = MatchBalance(ms, s, p + 2);
            if (s) {
              p += 4;
              goto init;
            }
            break;
          case 'f': {
            p += 2;
            if (p >= ms->p_end || *p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
            const char* ep = ClassEnd(ms, p);
            const char previous = (s == ms->src_init) ? '\0' : *(s - 1);
            const char current = (s < ms->src_end) ? *s : '\0';
            StepClass(ms, p, ep);  // the class is read twice more
            StepClass(ms, p, ep);
            if (!MatchBracketClass(uchar(previous), p, ep - 1) && MatchBracketClass(uchar(current), p, ep - 1)) {
              p = ep;
              goto init;
            }
            s = nullptr;
            break;
          }
          case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9':
            s = MatchCapture(ms, s, uchar(*(p + 1)));
            if (s) {
              p += 2;
              goto init;
            }
            break;
          default:
            goto dflt;
        }
        break;
      default:
      dflt: {
        const char* ep = ClassEnd(ms, p);
        const char suffix = ep < ms->p_end ? *ep : '\0';
        if (!SingleMatch(ms, s, p, ep)) {
          if (suffix == '*' || suffix == '?' || suffix == '-') {
            p = ep + 1;
            goto init;
          }
          s = nullptr;
        } else {
          switch (suffix) {
            case '?': {
              const char* res = Match(ms, s + 1, ep + 1);
              if (res) {
                s = res;
              } else {
                p = ep + 1;
                goto init;
              }
              break;
            }
            case '+':
              s = MaxExpand(ms, s + 1, p, ep);
              break;
            case '*':
              s = MaxExpand(ms, s, p, ep);
              break;
            case '-':
              s = MinExpand(ms, s, p, ep);
              break;
            default:
              s++;
              p = ep;
              goto init;
          }
        }
        break;
      }
    }
  }
  ms->matchdepth++;
  return s;
}

void PushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->level) {
    if (i == 0)
      lua_pushlstring(ms->L, s, e - s);
    else
      luaL_error(ms->L, "invalid capture index");
  } else {
    const ptrdiff_t l = ms->capture[i].len;
    if (l == kCapUnfinished) luaL_error(ms->L, "unfinished capture");
    if (l == kCapPosition)
      lua_pushinteger(ms->L, ms->capture[i].init - ms->src_init + 1);
    else
      lua_pushlstring(ms->L, ms->capture[i].init, l);
  }
}

int PushCaptures(MatchState* ms, const char* s, const char* e) {
  const int n = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, n, "too many captures");
  for (int i = 0; i < n; i++) PushOneCapture(ms, i, s, e);
  return n;
}

// A pattern ends at its first zero byte, as the library's own functions read it.
size_t PatternLength(const char* p, size_t lp) { return strnlen(p, lp); }

bool HasSpecials(const char* p, size_t lp) {
  for (size_t i = 0; i < lp; ++i)
    if (p[i] != '\0' && std::strchr(kSpecials, p[i])) return true;
  return false;
}

// Start offset of string.find and string.match (1-based, negative from the end).
ptrdiff_t StartOffset(lua_State* L, int arg, size_t len) {
  ptrdiff_t init = static_cast<ptrdiff_t>(luaL_optinteger(L, arg, 1));
  if (init < 0) init += static_cast<ptrdiff_t>(len) + 1;
  if (init < 1) init = 1;
  return init - 1;
}

int FindAux(lua_State* L, bool find) {
  size_t ls = 0, lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  ptrdiff_t init = StartOffset(L, 3, ls);
  if (static_cast<size_t>(init) > ls) init = static_cast<ptrdiff_t>(ls);
  MatchState ms;
  InitMatch(ms, L, s, ls, p, lp);
  if (find && (lua_toboolean(L, 4) || !HasSpecials(p, lp))) {
    // Plain search: each candidate costs the length of the text sought, and the bytes passed over
    // on the way to it count as the matcher's steps, one per 16 (outside the call's bound on steps,
    // which is the matcher's: a plain search through any text the heap holds may end).
    const char* at = s + init;
    size_t left = ls - static_cast<size_t>(init);
    if (lp == 0) {
      lua_pushinteger(L, init + 1);
      lua_pushinteger(L, init);
      return 2;
    }
    while (left >= lp) {
      const void* hit = std::memchr(at, p[0], left - lp + 1);
      const size_t scanned = hit ? static_cast<size_t>(static_cast<const char*>(hit) - at) + 1 : left - lp + 1;
      if (ms.engine) ms.engine->CountPatternSteps(L, scanned / 16);
      if (!hit) break;
      const char* c = static_cast<const char*>(hit);
      Step(&ms, lp / 16 + 1);
      if (std::memcmp(c + 1, p + 1, lp - 1) == 0) {
        lua_pushinteger(L, c - s + 1);
        lua_pushinteger(L, c - s + static_cast<ptrdiff_t>(lp));
        return 2;
      }
      left -= static_cast<size_t>(c + 1 - at);
      at = c + 1;
    }
    lua_pushnil(L);
    return 1;
  }
  ms.p_end = p + PatternLength(p, lp);
  const bool anchor = ms.p_end > p && *p == '^';
  if (anchor) ++p;
  const char* s1 = s + init;
  do {
    ms.level = 0;
    ms.matchdepth = kMaxMatchDepth;
    if (const char* res = Match(&ms, s1, p)) {
      if (find) {
        lua_pushinteger(L, s1 - s + 1);
        lua_pushinteger(L, res - s);
        return PushCaptures(&ms, nullptr, nullptr) + 2;
      }
      return PushCaptures(&ms, s1, res);
    }
  } while (s1++ < ms.src_end && !anchor);
  lua_pushnil(L);
  return 1;
}

int StrFind(lua_State* L) { return FindAux(L, true); }
int StrMatch(lua_State* L) { return FindAux(L, false); }

int GmatchAux(lua_State* L) {
  size_t ls = 0, lp = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
  MatchState ms;
  InitMatch(ms, L, s, ls, p, PatternLength(p, lp));
  for (const char* src = s + static_cast<size_t>(lua_tointeger(L, lua_upvalueindex(3))); src <= ms.src_end; src++) {
    ms.level = 0;
    ms.matchdepth = kMaxMatchDepth;
    if (const char* e = Match(&ms, src, p)) {
      lua_Integer next = e - s;
      if (e == src) next++;
      lua_pushinteger(L, next);
      lua_replace(L, lua_upvalueindex(3));
      return PushCaptures(&ms, src, e);
    }
  }
  return 0;
}

int StrGmatch(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, GmatchAux, 3);
  return 1;
}

void AddString(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  size_t l = 0;
  const char* news = lua_tolstring(ms->L, 3, &l);
  for (size_t i = 0; i < l; i++) {
    if (news[i] != kEsc) {
      luaL_addchar(b, news[i]);
    } else {
      i++;
      if (i >= l) {
        luaL_addchar(b, kEsc);
      } else if (!std::isdigit(uchar(news[i]))) {
        luaL_addchar(b, news[i]);
      } else if (news[i] == '0') {
        luaL_addlstring(b, s, e - s);
      } else {
        PushOneCapture(ms, news[i] - '1', s, e);
        luaL_addvalue(b);
      }
    }
  }
}

void AddValue(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = ms->L;
  switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
      AddString(ms, b, s, e);
      return;
    case LUA_TFUNCTION: {
      lua_pushvalue(L, 3);
      const int n = PushCaptures(ms, s, e);
      lua_call(L, n, 1);
      break;
    }
    case LUA_TTABLE:
      PushOneCapture(ms, 0, s, e);
      lua_gettable(L, 3);
      break;
  }
  if (!lua_toboolean(L, -1)) {
    lua_pop(L, 1);
    lua_pushlstring(L, s, e - s);
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int StrGsub(lua_State* L) {
  CheckNesting(L);  // a function or a table's __index may call gsub again
  size_t srcl = 0, lp = 0;
  const char* src = luaL_checklstring(L, 1, &srcl);
  const char* p = luaL_checklstring(L, 2, &lp);
  const int tr = lua_type(L, 3);
  const lua_Integer maxN = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
  luaL_argcheck(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                "string/function/table expected");
  MatchState ms;
  InitMatch(ms, L, src, srcl, p, PatternLength(p, lp));
  const bool anchor = ms.p_end > p && *p == '^';
  if (anchor) ++p;
  lua_Integer n = 0;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  while (n < maxN) {
    ms.level = 0;
    ms.matchdepth = kMaxMatchDepth;
    const char* e = Match(&ms, src, p);
    if (e) {
      n++;
      AddValue(&ms, &b, src, e);
    }
    if (e && e > src)
      src = e;
    else if (src < ms.src_end)
      luaL_addchar(&b, *src++);
    else
      break;
    if (anchor) break;
  }
  luaL_addlstring(&b, src, ms.src_end - src);
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

// ---- table.sort ----
//
// A heap sort of a[1..#a] (raw reads and writes, as the library's): no order of the values makes
// it take more than about 2 n log2 n comparisons (the library's quicksort is quadratic on some),
// and it stops when the engine is interrupted even while it only compares numbers or strings,
// which the count hook never sees.
struct SortState {
  lua_State* L;
  bool hasComparator;
  const LuaEngine* engine;
  uint64_t comparisons;
};

// a[i] < a[j]
bool SortLess(SortState& s, int i, int j) {
  lua_State* L = s.L;
  if ((++s.comparisons & 1023) == 0 && s.engine && s.engine->interrupted()) RaiseInterrupted(L);
  if (s.hasComparator) lua_pushvalue(L, 2);
  lua_rawgeti(L, 1, i);
  lua_rawgeti(L, 1, j);
  bool less;
  if (s.hasComparator) {
    lua_call(L, 2, 1);
    less = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
  } else {
    less = lua_lessthan(L, -2, -1) != 0;
    lua_pop(L, 2);
  }
  return less;
}

void SortSwap(lua_State* L, int i, int j) {
  lua_rawgeti(L, 1, i);
  lua_rawgeti(L, 1, j);
  lua_rawseti(L, 1, i);
  lua_rawseti(L, 1, j);
}

void SiftDown(SortState& s, int root, int end) {
  for (;;) {
    int64_t child = int64_t{root} * 2;
    if (child > end) return;
    if (child < end && SortLess(s, static_cast<int>(child), static_cast<int>(child + 1))) child++;
    if (!SortLess(s, root, static_cast<int>(child))) return;
    SortSwap(s.L, root, static_cast<int>(child));
    root = static_cast<int>(child);
  }
}

int TableSort(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const size_t n = lua_objlen(L, 1);
  const bool hasComparator = !lua_isnoneornil(L, 2);
  if (hasComparator) luaL_checktype(L, 2, LUA_TFUNCTION);
  if (n > static_cast<size_t>(INT32_MAX / 2)) return luaL_error(L, "array too big");
  lua_settop(L, 2);
  luaL_checkstack(L, 8, "table.sort");
  CheckNesting(L);  // the comparator or a __lt may sort again
  SortState s{L, hasComparator, EngineOf(L), 0};
  if (s.engine && s.engine->interrupted()) RaiseInterrupted(L);
  const int count = static_cast<int>(n);
  for (int start = count / 2; start >= 1; --start) SiftDown(s, start, count);
  for (int end = count; end > 1; --end) {
    SortSwap(L, 1, end);
    SiftDown(s, 1, end - 1);
  }
  return 0;
}

LuaEngine* EngineOf(lua_State* L) {
  lua_pushlightuserdata(L, &kEngineKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* self = static_cast<LuaEngine*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return self;
}

// Loads text only: a precompiled chunk would reach the interpreter's internals unchecked. A text
// longer than a plan file may hold is refused before the compiler, which never looks at Interrupt,
// spends seconds on it.
int LoadText(lua_State* L, const char* data, size_t size, const char* name) {
  if (size > LuaEngine::kMaxChunkBytes) {
    lua_pushfstring(L, "chunk too large (%d bytes; at most %d)", static_cast<int>(std::min<size_t>(size, INT32_MAX)),
                    static_cast<int>(LuaEngine::kMaxChunkBytes));
    return LUA_ERRSYNTAX;
  }
  return luaL_loadbufferx(L, data, size, name, "t");
}

// Message handler of every protected call: the message with a traceback.
int Traceback(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (!msg) msg = lua_isnoneornil(L, 1) ? "(error object is nil)" : "(error object is not a string)";
  luaL_traceback(L, L, msg, 1);
  return 1;
}

// require(name): package.loaded, the modules the program registered, then package.preload;
// never a file.
int Require(lua_State* L) {
  CheckNesting(L);  // a preload, or a metamethod of package, may require again
  const char* name = luaL_checkstring(L, 1);
  lua_settop(L, 1);
  lua_getglobal(L, "package");  // 2
  if (lua_istable(L, 2)) {
    lua_getfield(L, 2, "loaded");  // 3
    if (lua_istable(L, 3)) {
      lua_getfield(L, 3, name);
      if (!lua_isnil(L, -1)) return 1;
      lua_pop(L, 1);
    }
  }
  lua_pushlightuserdata(L, &kModulesKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  lua_getfield(L, -1, name);
  if (!lua_isnil(L, -1)) return 1;
  lua_pop(L, 2);
  if (lua_istable(L, 2)) {
    lua_getfield(L, 2, "preload");
    if (lua_istable(L, -1)) {
      lua_getfield(L, -1, name);
      if (lua_isfunction(L, -1)) {
        lua_pushstring(L, name);
        lua_call(L, 1, 1);
        if (lua_isnil(L, -1)) {
          lua_pop(L, 1);
          lua_pushboolean(L, 1);
        }
        if (lua_istable(L, 3)) {
          lua_pushvalue(L, -1);
          lua_setfield(L, 3, name);
        }
        return 1;
      }
    }
  }
  return luaL_error(L, "module '%s' not found", name);
}

int TextFunction(lua_State* L) {
  auto* fn = static_cast<std::function<void(const std::string&)>*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string text;
  if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
    size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    text.assign(s, n);
  }
  (*fn)(text);
  return 0;
}

void OpenLibrary(lua_State* L, const char* name, lua_CFunction open) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

void Remove(lua_State* L, const char* table, const char* field) {
  lua_getglobal(L, table);
  if (lua_istable(L, -1)) {
    lua_pushnil(L);
    lua_setfield(L, -2, field);
  }
  lua_pop(L, 1);
}

constexpr size_t kMaxScriptBytes = 4194304;

// A script of the program: an entry of the zipped theme when the kit reads one, else a disk file;
// 1 byte to 4 MiB.
bool ReadFile(const std::string& path, std::string& out) {
  if (ui::GlobalManager::IsUseZip()) {
    out.clear();
    if (!ui::GlobalManager::ReadResource(utf8_to_wide(path), &out)) return false;
  } else {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    out = text.str();
  }
  return !out.empty() && out.size() <= kMaxScriptBytes;
}

std::string FileChunkName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return "@" + (slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

struct LuaEngine::Memory {
  lua_Alloc inner = nullptr;  // the interpreter's own allocator, when it refused ours
  void* innerUd = nullptr;
  size_t used = 0;
  size_t limit = kMemoryLimitBytes;
  // Calls under way (Run): the limit holds only while scripts run, inside a protected call, so
  // that the engine's own stack work between calls (an error report, a method's arguments) never
  // meets a refusal that nothing would catch.
  int runs = 0;
  // The engine whose calls the growth counts against (none while the state closes).
  LuaEngine* engine = nullptr;
};

// Every block of the state comes from here: growth past the limit is refused, and the interpreter
// raises "not enough memory" in the script that asked for it.
void* LuaEngine::Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
  auto* m = static_cast<Memory*>(ud);
  const size_t old = ptr ? osize : 0;
  if (nsize == 0) {
    if (m->inner)
      m->inner(m->innerUd, ptr, osize, 0);
    else
      std::free(ptr);
    m->used -= old <= m->used ? old : m->used;
    return nullptr;
  }
  if (m->runs > 0 && nsize > old) {
    if (m->used > m->limit || nsize - old > m->limit - m->used) return nullptr;
    if (m->engine && !m->engine->Grow(nsize - old)) return nullptr;
  }
  void* block = m->inner ? m->inner(m->innerUd, ptr, osize, nsize) : std::realloc(ptr, nsize);
  if (!block) return nsize <= old ? ptr : nullptr;  // a shrink never fails
  m->used = m->used - old + nsize;
  return block;
}

bool LuaEngine::IsInterrupted(lua_State* L) {
  const LuaEngine* self = EngineOf(L);
  return self && self->interrupted();
}

size_t LuaEngine::memoryUsed() const { return memory_ ? memory_->used : 0; }

void LuaEngine::SetMemoryLimit(size_t bytes) { memory_->limit = bytes; }

LuaEngine::LuaEngine() : memory_(std::make_unique<Memory>()) {
  memory_->engine = this;
  // A state on the engine's allocator; where the interpreter refuses one (some 64-bit builds
  // insist on their own), its own allocator is kept behind the same limit.
  L_ = lua_newstate(&LuaEngine::Allocate, memory_.get());
  if (!L_) {
    L_ = luaL_newstate();
    if (!L_) return;
    memory_->inner = lua_getallocf(L_, &memory_->innerUd);
    lua_setallocf(L_, &LuaEngine::Allocate, memory_.get());
  }
  OpenLibrary(L_, "", luaopen_base);
  OpenLibrary(L_, LUA_TABLIBNAME, luaopen_table);
  OpenLibrary(L_, LUA_STRLIBNAME, luaopen_string);
  OpenLibrary(L_, LUA_MATHLIBNAME, luaopen_math);
  OpenLibrary(L_, LUA_OSLIBNAME, luaopen_os);
  OpenLibrary(L_, LUA_BITLIBNAME, luaopen_bit);
  // Nothing that reaches files, processes or the machine: of os only the clocks.
  for (const char* f : {"exit", "execute", "remove", "rename", "tmpname", "getenv", "difftime", "setlocale"})
    Remove(L_, "os", f);
  // newproxy makes a userdata with a finalizer of the script's own: the interpreter runs
  // finalizers with hooks off, out of reach of the instruction budget and of Interrupt.
  for (const char* g : {"dofile", "loadfile", "module", "newproxy"}) {
    lua_pushnil(L_);
    lua_setglobal(L_, g);
  }
  // Nothing that makes or loads precompiled code; pattern functions that can be stopped; no way to
  // the string metatable.
  Remove(L_, "string", "dump");
  lua_getglobal(L_, "string");
  const luaL_Reg patterns[] = {{"find", StrFind}, {"match", StrMatch}, {"gmatch", StrGmatch}, {"gsub", StrGsub}};
  for (const auto& f : patterns) {
    lua_pushcfunction(L_, f.func);
    lua_setfield(L_, -2, f.name);
  }
  lua_pop(L_, 1);
  // The library functions that call back into Lua take the nesting check (load calls its reader).
  lua_pushvalue(L_, LUA_GLOBALSINDEX);
  GuardField(L_, -1, "print");
  GuardField(L_, -1, "load");
  lua_pop(L_, 1);
  lua_getglobal(L_, "coroutine");
  lua_getfield(L_, -1, "resume");
  lua_pushcclosure(L_, &LuaEngine::ResumeCoroutine, 1);
  lua_setfield(L_, -2, "resume");
  lua_getfield(L_, -1, "wrap");
  lua_pushcclosure(L_, GuardedWrap, 1);
  lua_setfield(L_, -2, "wrap");
  lua_pop(L_, 1);
  // Heap-sized string work: the bytes a call makes are counted (format's %s calls __tostring, so
  // the wrapper takes the nesting check as well).
  lua_getglobal(L_, "string");
  for (const char* f : {"upper", "lower", "reverse", "format"}) {
    lua_getfield(L_, -1, f);
    lua_pushcclosure(L_, &LuaEngine::StringWork, 1);
    lua_setfield(L_, -2, f);
  }
  lua_pushcfunction(L_, &LuaEngine::StringSub);
  lua_setfield(L_, -2, "sub");
  lua_pushcfunction(L_, &LuaEngine::StringRep);
  lua_setfield(L_, -2, "rep");
  lua_pop(L_, 1);
  lua_getglobal(L_, "os");
  GuardField(L_, -1, "time");  // reads its table's fields through __index
  lua_pop(L_, 1);
  lua_getglobal(L_, "table");
  lua_pushcfunction(L_, TableSort);
  lua_setfield(L_, -2, "sort");
  lua_getfield(L_, -1, "concat");
  lua_pushcclosure(L_, &LuaEngine::StringWork, 1);
  lua_setfield(L_, -2, "concat");
  lua_pop(L_, 1);
  lua_pushliteral(L_, "");
  if (lua_getmetatable(L_, -1)) {
    lua_pushboolean(L_, 0);
    lua_setfield(L_, -2, "__metatable");
    lua_pop(L_, 1);
  }
  lua_pop(L_, 1);
  static const char kTextLoaders[] =
      "local limit, stopping = ...\n"
      "local rawload, type, error, pcall = load, type, error, pcall\n"
      // Text only, and no longer than a plan file: the compiler never looks at Interrupt. A
      // reader's pieces count together.
      "local function too_large() return nil, 'chunk too large (at most ' .. limit .. ' bytes)' end\n"
      "local function bounded(reader)\n"
      "  local total = 0\n"
      "  return function()\n"
      "    local piece = reader()\n"
      "    if type(piece) == 'string' then\n"
      "      total = total + #piece\n"
      "      if total > limit then error('chunk too large (at most ' .. limit .. ' bytes)', 0) end\n"
      "    end\n"
      "    return piece\n"
      "  end\n"
      "end\n"
      "load = function(chunk, name, mode, env)\n"
      "  if type(chunk) == 'string' and #chunk > limit then return too_large() end\n"
      "  if type(chunk) == 'function' then chunk = bounded(chunk) end\n"
      "  return rawload(chunk, name, 't', env)\n"
      "end\n"
      "loadstring = function(s, name)\n"
      "  if type(s) == 'string' and #s > limit then return too_large() end\n"
      "  return rawload(s, name, 't')\n"
      "end\n"
      // The interpreter calls a message handler where the error was raised, and an error raised
      // by the count hook (the budget, Interrupt) is raised with hooks off: the handler would run
      // beyond their reach. Here it runs once the failed call has unwound, hooks on. A handler
      // that fails because the call must end passes that error on, never a plain return.
      "local function finish(handler, ok, ...)\n"
      "  if ok then return true, ... end\n"
      "  local handled, value = pcall(handler, (...))\n"
      "  if handled then return false, value end\n"
      "  if stopping() then error(value, 0) end\n"
      "  return false, 'error in error handling'\n"
      "end\n"
      "xpcall = function(f, handler, ...) return finish(handler, pcall(f, ...)) end\n";
  if (LoadText(L_, kTextLoaders, sizeof kTextLoaders - 1, "=engine") == 0) {
    lua_pushnumber(L_, static_cast<lua_Number>(kMaxChunkBytes));
    lua_pushcfunction(L_, &LuaEngine::Stopping);
    lua_pcall(L_, 2, 0, 0);
  }
  lua_settop(L_, 0);
  // The collector with only the options scripts need, its work counted against the budget.
  lua_pushcfunction(L_, &LuaEngine::CollectGarbage);
  lua_setglobal(L_, "collectgarbage");
  // A package table without search paths or loaders: scripts may read and fill loaded/preload.
  lua_createtable(L_, 0, 4);
  lua_createtable(L_, 0, 8);
  for (const char* lib : {"_G", "table", "string", "math", "os", "bit", "coroutine"}) {
    lua_getglobal(L_, lib);
    lua_setfield(L_, -2, lib);
  }
  lua_setfield(L_, -2, "loaded");
  lua_newtable(L_);
  lua_setfield(L_, -2, "preload");
  lua_pushliteral(L_, "");
  lua_setfield(L_, -2, "path");
  lua_pushliteral(L_, "");
  lua_setfield(L_, -2, "cpath");
  lua_setglobal(L_, "package");
  lua_newtable(L_);
  lua_pushlightuserdata(L_, &kModulesKey);
  lua_pushvalue(L_, -2);
  lua_rawset(L_, LUA_REGISTRYINDEX);
  // require("engine"): the work of the call under way.
  lua_createtable(L_, 0, 1);
  lua_pushcfunction(L_, &LuaEngine::Work);
  lua_setfield(L_, -2, "work");
  lua_setfield(L_, -2, "engine");
  lua_pop(L_, 1);
  lua_register(L_, "require", Require);
  lua_pushlightuserdata(L_, &kEngineKey);
  lua_pushlightuserdata(L_, this);
  lua_rawset(L_, LUA_REGISTRYINDEX);
  luaJIT_setmode(L_, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
  SetHookEvery(kHookCount);
}

LuaEngine::~LuaEngine() {
  if (!L_) return;
  // Finalizers still run as the state closes: the limit holds for them too, no call's count.
  memory_->engine = nullptr;
  ++memory_->runs;
  lua_close(L_);
}

// The engine of a state on the engine's allocator (cheaper than the registry: the hook and the
// wrapped library functions ask at every call).
LuaEngine* LuaEngine::Of(lua_State* L) {
  void* ud = nullptr;
  if (lua_getallocf(L, &ud) != &LuaEngine::Allocate || !ud) return nullptr;
  return static_cast<Memory*>(ud)->engine;
}

void LuaEngine::SetHookEvery(int instructions) {
  hookEvery_ = instructions;
  lua_sethook(L_, CountHook, LUA_MASKCOUNT, instructions);
}

void LuaEngine::CountHook(lua_State* L, lua_Debug*) {
  LuaEngine* self = Of(L);
  if (!self) return;
  const int every = self->hookEvery_;
  // A hook the allocator brought forward goes back to its pace once it has run; an ending call
  // keeps looking at every instruction.
  if (every != kHookCount && self->phase_ != Phase::kEnding && !self->interrupted()) self->SetHookEvery(kHookCount);
  self->Spend(L, static_cast<uint64_t>(every));
}

void LuaEngine::Spend(lua_State* L, uint64_t instructions) {
  if (interrupted()) {
    // From now on every instruction ends the chunk, so a pcall inside it cannot keep it going.
    SetHookEvery(1);
    luaL_error(L, "interrupted");
  }
  used_ += instructions;
  work_ += instructions;
  switch (phase_) {
    case Phase::kWithin:
      if (used_ <= budget_) return;
      // Raised in whatever runs now (a task's coroutine ends with it); the code around it has a
      // short grace to finish, with one more collection (what the failure let go),
      phase_ = Phase::kGrace;
      used_ = 0;
      collectsLeft_ = 1;
      if (hookEvery_ != kHookCount) SetHookEvery(kHookCount);
      luaL_error(L, "instruction budget exceeded");
      return;
    case Phase::kGrace:
      if (used_ <= kBudgetGrace) return;
      // after which nothing, not even a pcall that caught it, keeps the call going,
      phase_ = Phase::kEnding;
      rescued_ = nullptr;
      rescueLeft_ = 0;
      SetHookEvery(1);
      luaL_error(L, "instruction budget exceeded");
      return;
    case Phase::kEnding:
      // but a coroutine let finish (Rescue), within its own allowance.
      if (L == rescued_ && instructions <= rescueLeft_) {
        rescueLeft_ -= instructions;
        return;
      }
      if (L == rescued_) rescueLeft_ = 0;
      luaL_error(L, "instruction budget exceeded");
  }
}

// The allocator raises nothing (it runs inside the interpreter's own work, where an error may not
// be safe): a refused growth becomes the interpreter's memory error, and a call that must end meets
// its error at the next instruction.
bool LuaEngine::Grow(size_t bytes) {
  if (interrupted()) {
    if (hookEvery_ != 1) SetHookEvery(1);
    return false;
  }
  chargeCarry_ += bytes;
  const uint64_t instructions = chargeCarry_ / kChargeBytesPerInstruction;
  chargeCarry_ %= kChargeBytesPerInstruction;
  if (instructions == 0) return true;
  used_ += instructions;
  work_ += instructions;
  bool due = false;
  switch (phase_) {
    case Phase::kWithin:
      due = used_ > budget_;
      break;
    case Phase::kGrace:
      due = used_ > kBudgetGrace;
      break;
    case Phase::kEnding:
      // Only the coroutine let finish runs (every other raises at its next instruction).
      due = instructions > rescueLeft_;
      rescueLeft_ = due ? 0 : rescueLeft_ - instructions;
      break;
  }
  if (due && hookEvery_ != 1) SetHookEvery(1);
  return true;
}

// A coroutine that ended while the call was past its budget (the budget's error, or anything else
// in the grace) leaves the one that resumed it to deal with that: it alone goes on, for
// kRescueInstructions and one collection, until it yields or returns; then the call ends. Each
// coroutine is let finish at most once a call (another that runs meanwhile raises at once, so the
// coroutine let finish only moves up the chain of resumes), which bounds what a call does past its
// budget by the depth of that chain.
void LuaEngine::Rescue(lua_State* L) {
  if (phase_ == Phase::kWithin || interrupted() || L == rescued_) return;
  phase_ = Phase::kEnding;
  rescued_ = L;
  rescueLeft_ = kRescueInstructions;
  collectsLeft_ = 1;
  if (hookEvery_ != 1) SetHookEvery(1);
}

// coroutine.resume (the library's own is upvalue 1), behind the nesting check.
int LuaEngine::ResumeCoroutine(lua_State* L) {
  CheckNesting(L);
  const int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, n, LUA_MULTRET);
  if (lua_gettop(L) >= 1 && !lua_toboolean(L, 1)) {
    if (LuaEngine* self = Of(L)) self->Rescue(L);
  }
  return lua_gettop(L);
}

// string.upper, lower, reverse, format and table.concat (the library's own is upvalue 1): each
// call goes through its bytes in what the count sees as one instruction, and makes no allocation
// at all when its result exists already, so the bytes of a long result are counted once it is made
// (a call makes at most what the state may hold), and an interrupted engine runs none.
int LuaEngine::StringWork(lua_State* L) {
  CheckNesting(L);  // format's %s calls __tostring
  LuaEngine* self = Of(L);
  if (self && self->interrupted()) RaiseInterrupted(L);
  const int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, n, LUA_MULTRET);
  if (self && lua_type(L, 1) == LUA_TSTRING) {
    const size_t bytes = lua_objlen(L, 1);
    if (bytes >= kChargeFromBytes) self->Spend(L, bytes / kChargeBytesPerInstruction);
  }
  return lua_gettop(L);
}

// string.sub, the engine's own (the scripts' JSON reader calls it at every value, where a wrapper
// would cost): a long slice is counted before it is made, also where it exists already.
int LuaEngine::StringSub(lua_State* L) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, 1, &len);
  const auto size = static_cast<lua_Integer>(len);
  lua_Integer start = luaL_checkinteger(L, 2);
  lua_Integer end = luaL_optinteger(L, 3, -1);
  if (start < 0) start += size + 1;
  if (end < 0) end += size + 1;
  if (start < 1) start = 1;
  if (end > size) end = size;
  if (start > end) {
    lua_pushliteral(L, "");
    return 1;
  }
  const auto bytes = static_cast<size_t>(end - start + 1);
  if (bytes >= kChargeFromBytes) {
    if (LuaEngine* self = Of(L)) self->Spend(L, bytes / kChargeBytesPerInstruction);
  }
  lua_pushlstring(L, s + start - 1, bytes);
  return 1;
}

namespace {

// The buffer string.rep fills, made a string in a protected call so that the buffer is given back
// to the allocator whatever happens.
struct RepBuffer {
  char* data;
  size_t size;
};

int PushRepBuffer(lua_State* L) {
  const auto* buffer = static_cast<const RepBuffer*>(lua_touserdata(L, 1));
  lua_pushlstring(L, buffer->data, buffer->size);
  return 1;
}

}  // namespace

// string.rep(s, n [, sep]): the result is made in a buffer of the state's memory (counted as the
// state grows, refused while interrupted) by copying what is already there after itself, so that a
// long result takes a few large copies between which Interrupt is looked at, never a loop over
// its bytes that nothing can stop.
int LuaEngine::StringRep(lua_State* L) {
  size_t len = 0, sepLen = 0;
  const char* s = luaL_checklstring(L, 1, &len);
  const lua_Number count = std::trunc(luaL_checknumber(L, 2));
  const char* sep = luaL_optlstring(L, 3, "", &sepLen);
  if (!(count >= 1) || (len == 0 && sepLen == 0)) {
    lua_pushliteral(L, "");
    return 1;
  }
  if (count > static_cast<lua_Number>(kMaxStringBytes)) return luaL_error(L, "resulting string too large");
  const auto n = static_cast<uint64_t>(count);
  const uint64_t total = n * len + (n - 1) * sepLen;
  if (total > kMaxStringBytes) return luaL_error(L, "resulting string too large");
  if (total == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  LuaEngine* self = Of(L);
  // Pushed first, so that nothing that may fail comes between the buffer's allocation and its
  // return (s and sep stay on the stack below).
  RepBuffer buffer{nullptr, static_cast<size_t>(total)};
  lua_pushcfunction(L, PushRepBuffer);
  lua_pushlightuserdata(L, &buffer);
  void* ud = nullptr;
  const lua_Alloc allocate = lua_getallocf(L, &ud);
  buffer.data = static_cast<char*>(allocate(ud, nullptr, 0, buffer.size));
  if (!buffer.data) return luaL_error(L, "not enough memory");
  std::memcpy(buffer.data, s, len);
  size_t filled = len;
  if (n > 1 && sepLen > 0) {
    std::memcpy(buffer.data + filled, sep, sepLen);
    filled += sepLen;
  }
  // The text so far is a whole number of periods (s and sep), so a copy of its start after it
  // goes on with the same period.
  while (filled < buffer.size) {
    if (self && self->interrupted()) {
      allocate(ud, buffer.data, buffer.size, 0);
      RaiseInterrupted(L);
    }
    const size_t chunk = std::min(filled, buffer.size - filled);
    std::memcpy(buffer.data + filled, buffer.data, chunk);
    filled += chunk;
  }
  const int rc = lua_pcall(L, 1, 1, 0);
  allocate(ud, buffer.data, buffer.size, 0);
  if (rc != 0) return lua_error(L);
  return 1;
}

// collectgarbage([option [, n]]): "collect" (the default), "count" and "step". A collection goes
// through the whole heap in what the interpreter counts as one instruction, so the engine counts
// it by the state's size; the options that change how the collector paces itself (and with it how
// much work each allocation does) are not offered.
int LuaEngine::CollectGarbage(lua_State* L) {
  LuaEngine* self = Of(L);
  const char* option = luaL_optstring(L, 1, "collect");
  const bool collect = std::strcmp(option, "collect") == 0;
  const bool step = std::strcmp(option, "step") == 0;
  if (std::strcmp(option, "count") == 0) {
    lua_pushnumber(L, lua_gc(L, LUA_GCCOUNT, 0) + lua_gc(L, LUA_GCCOUNTB, 0) / 1024.0);
    return 1;
  }
  if (!collect && !step) return luaL_error(L, "collectgarbage: option '%s' is not available", option);
  // Past its budget, a call does its one collection uncounted (what its failure let go, so that
  // the failure can be told; a coroutine let finish gets one of its own) and no more: a loop of
  // collections in the grace does nothing.
  const bool counted = !self || self->phase_ == Phase::kWithin;
  if (!counted && self->collectsLeft_ <= 0) {
    if (self->interrupted()) RaiseInterrupted(L);
    if (collect)
      lua_pushinteger(L, 0);
    else
      lua_pushboolean(L, 0);
    return 1;
  }
  if (!counted) --self->collectsLeft_;
  size_t bytes = self ? self->memoryUsed() : 0;
  int kb = 0;
  if (step) {
    const lua_Number n = luaL_optnumber(L, 2, 0);
    kb = n >= 0 && n < static_cast<lua_Number>(INT32_MAX >> 10) ? static_cast<int>(n) : (n >= 0 ? INT32_MAX >> 10 : 0);
    // A step of n KiB is at most the rest of one cycle.
    bytes = std::min(bytes, static_cast<size_t>(kb) << 10);
  }
  // An interrupted call does none of this work; the work done is counted once done, so that a call
  // meets its budget after at most one collection.
  if (self && self->interrupted()) RaiseInterrupted(L);
  const int result = collect ? (lua_gc(L, LUA_GCCOLLECT, 0), 0) : lua_gc(L, LUA_GCSTEP, kb);
  const uint64_t work = bytes / kCollectBytesPerInstruction + 1;
  if (self && counted)
    self->Spend(L, work);
  else if (self)
    self->work_ += work;
  if (collect)
    lua_pushinteger(L, 0);
  else
    lua_pushboolean(L, result);
  return 1;
}

// engine.work(): the instructions the call under way has run so far (thousands, counted by the
// hook), the collector's work included.
int LuaEngine::Work(lua_State* L) {
  LuaEngine* self = Of(L);
  lua_pushnumber(L, self ? static_cast<lua_Number>(self->work_) : 0);
  return 1;
}

// Whether the call under way must end: past its budget or interrupted.
int LuaEngine::Stopping(lua_State* L) {
  LuaEngine* self = Of(L);
  lua_pushboolean(L, self && (self->phase_ != Phase::kWithin || self->interrupted()));
  return 1;
}

void LuaEngine::SetErrorSink(std::function<void(const std::string&)> sink) { errorSink_ = std::move(sink); }

void LuaEngine::Report(const std::string& text) {
  std::string line = "[LuaJit Error]:" + text;
  if (errorSink_) {
    errorSink_(line);
    return;
  }
  debug_print("%s", line.c_str());
}

void LuaEngine::ReportError(int flag) {
  if (!L_ || flag == 0 || lua_gettop(L_) == 0) {
    Report(" Unknown error (stack empty)");
    return;
  }
  const char* msg = lua_tostring(L_, -1);
  // A message from the engine's own handler carries its traceback from where it was raised.
  if (msg && std::strstr(msg, "stack traceback:")) {
    Report(std::string("\n") + msg);
    lua_pop(L_, 1);
    return;
  }
  luaL_traceback(L_, L_, msg, 1);
  const char* traced = lua_tostring(L_, -1);
  if (traced && *traced)
    Report(std::string("\n") + traced);
  else
    Report(std::string(" ") + (msg ? msg : "Unknown error"));
  lua_pop(L_, 2);
}

// Calls the function below its nargs arguments; the handler goes under it for the call.
bool LuaEngine::Run(int nargs, int nresults) {
  if (interrupted()) {
    lua_pop(L_, nargs + 1);
    Report("interrupted");
    return false;
  }
  SetHookEvery(kHookCount);
  used_ = 0;
  work_ = 0;
  phase_ = Phase::kWithin;
  rescued_ = nullptr;
  rescueLeft_ = 0;
  collectsLeft_ = 0;
  chargeCarry_ = 0;
  stepCarry_ = 0;
  int base = lua_gettop(L_) - nargs;
  lua_pushcfunction(L_, Traceback);
  lua_insert(L_, base);
  // The nesting bound counts from the outermost call on this thread.
  const bool outermost = tlsCallBase == nullptr;
  if (outermost) tlsCallBase = static_cast<const char*>(__builtin_frame_address(0));
  ++memory_->runs;
  int rc = lua_pcall(L_, nargs, nresults, base);
  --memory_->runs;
  if (outermost) tlsCallBase = nullptr;
  lua_remove(L_, base);
  if (rc != 0) {
    // An interrupted call meets refusals of memory wherever it goes, its own error's text included.
    if (interrupted()) {
      lua_pop(L_, 1);
      lua_pushliteral(L_, "interrupted");
    }
    ReportError(1);
    return false;
  }
  return true;
}

bool LuaEngine::DoString(const std::string& chunk) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  bool ok = false;
  if (LoadText(L_, chunk.data(), chunk.size(), "=chunk") != 0) {
    ReportError(1);
  } else {
    ok = Run(0, 0);
  }
  lua_settop(L_, top);
  return ok;
}

bool LuaEngine::DoStringResults(const std::string& chunk, int nResults) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  if (LoadText(L_, chunk.data(), chunk.size(), "=chunk") != 0) {
    ReportError(1);
  } else if (Run(0, nResults)) {
    return true;
  }
  lua_settop(L_, top);
  return false;
}

bool LuaEngine::DoStringToText(const std::string& chunk, std::string& out) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  bool ok = false;
  if (LoadText(L_, chunk.data(), chunk.size(), "=chunk") != 0) {
    ReportError(1);
  } else if (Run(0, 1)) {
    ok = true;
    if (lua_type(L_, -1) == LUA_TSTRING) {
      size_t n = 0;
      const char* s = lua_tolstring(L_, -1, &n);
      out.assign(s, n);
    } else {
      out = "[Non-string result]";
    }
  }
  lua_settop(L_, top);
  return ok;
}

int LuaEngine::Compile(const std::string& chunk) {
  if (!L_) return -1;
  if (LoadText(L_, chunk.data(), chunk.size(), "=chunk") != 0) {
    ReportError(1);
    return -1;
  }
  int ref = luaL_ref(L_, LUA_REGISTRYINDEX);
  return ref < 0 ? -1 : ref;
}

bool LuaEngine::RunCompiled(int handle, std::string* out) {
  if (!L_ || handle < 0) return false;
  int top = lua_gettop(L_);
  lua_rawgeti(L_, LUA_REGISTRYINDEX, handle);
  bool ok = false;
  if (!lua_isfunction(L_, -1)) {
    Report("not a compiled chunk");
  } else if (Run(0, out ? 1 : 0)) {
    ok = true;
    if (out) {
      if (lua_type(L_, -1) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L_, -1, &n);
        out->assign(s, n);
      } else {
        *out = "[Non-string result]";
      }
    }
  }
  lua_settop(L_, top);
  return ok;
}

bool LuaEngine::DoFile(const std::string& path) {
  std::string text;
  if (!L_ || !ReadFile(path, text)) return false;
  return DoText(text, FileChunkName(path));
}

bool LuaEngine::RegisterModule(const std::string& name, const std::string& path) {
  std::string text;
  if (!L_ || !ReadFile(path, text)) return false;
  return RegisterModuleText(name, text, FileChunkName(path));
}

bool LuaEngine::DoText(const std::string& text, const std::string& chunkName) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  bool ok = false;
  if (LoadText(L_, text.data(), text.size(), chunkName.c_str()) != 0) {
    ReportError(1);
  } else {
    ok = Run(0, 0);
  }
  lua_settop(L_, top);
  return ok;
}

bool LuaEngine::RegisterModuleText(const std::string& name, const std::string& text, const std::string& chunkName) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  bool ok = false;
  if (LoadText(L_, text.data(), text.size(), chunkName.c_str()) != 0) {
    ReportError(1);
  } else if (Run(0, 1)) {
    if (lua_isnil(L_, -1)) {
      lua_pop(L_, 1);
      lua_pushboolean(L_, 1);
    }
    lua_pushlightuserdata(L_, &kModulesKey);
    lua_rawget(L_, LUA_REGISTRYINDEX);
    lua_pushvalue(L_, -2);
    lua_setfield(L_, -2, name.c_str());
    lua_pop(L_, 1);
    // Also package.loaded, where the scripts look for it (raw: no metamethod of a script's runs
    // outside a protected call).
    lua_pushliteral(L_, "package");
    lua_rawget(L_, LUA_GLOBALSINDEX);
    if (lua_istable(L_, -1)) {
      lua_pushliteral(L_, "loaded");
      lua_rawget(L_, -2);
      if (lua_istable(L_, -1)) {
        lua_pushlstring(L_, name.data(), name.size());
        lua_pushvalue(L_, -4);
        lua_rawset(L_, -3);
      }
    }
    ok = true;
  }
  lua_settop(L_, top);
  return ok;
}

// Inside the protected call: object and method names below the arguments. The object is read from
// the globals as stored there (a metatable on the globals takes no part); the method is read from
// the object, through its metatable where it has one.
int LuaEngine::CallMethodInState(lua_State* L) {
  const int nargs = lua_gettop(L) - 2;
  const char* object = lua_tostring(L, 1);
  const char* method = lua_tostring(L, 2);
  lua_pushvalue(L, 1);
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (!lua_istable(L, -1) && !lua_isuserdata(L, -1)) return luaL_error(L, "'%s' is not an object", object);
  lua_getfield(L, -1, method);
  if (!lua_isfunction(L, -1)) return luaL_error(L, "'%s:%s' is not a function", object, method);
  // function, self, arguments
  lua_replace(L, 1);
  lua_replace(L, 2);
  lua_call(L, nargs + 1, 0);
  return 0;
}

bool LuaEngine::CallMethod(const std::string& object, const std::string& method, const std::vector<LuaArg>& args) {
  if (!L_) return false;
  int top = lua_gettop(L_);
  lua_pushcfunction(L_, &LuaEngine::CallMethodInState);
  lua_pushlstring(L_, object.data(), object.size());
  lua_pushlstring(L_, method.data(), method.size());
  for (const auto& arg : args) {
    if (const double* n = std::get_if<double>(&arg)) {
      lua_pushnumber(L_, *n);
    } else if (const std::string* s = std::get_if<std::string>(&arg)) {
      lua_pushlstring(L_, s->data(), s->size());
    } else if (const bool* b = std::get_if<bool>(&arg)) {
      lua_pushboolean(L_, *b ? 1 : 0);
    } else {
      const auto& list = std::get<std::vector<std::string>>(arg);
      lua_createtable(L_, static_cast<int>(list.size()), 0);
      for (size_t i = 0; i < list.size(); ++i) {
        lua_pushlstring(L_, list[i].data(), list[i].size());
        lua_rawseti(L_, -2, static_cast<int>(i + 1));
      }
    }
  }
  bool ok = Run(static_cast<int>(args.size()) + 2, 0);
  lua_settop(L_, top);
  return ok;
}

void LuaEngine::RegisterTextFunction(const std::string& name, std::function<void(const std::string&)> fn) {
  if (!L_) return;
  textFunctions_.push_back(std::make_unique<std::function<void(const std::string&)>>(std::move(fn)));
  lua_pushlstring(L_, name.data(), name.size());
  lua_pushlightuserdata(L_, textFunctions_.back().get());
  lua_pushcclosure(L_, TextFunction, 1);
  lua_rawset(L_, LUA_GLOBALSINDEX);  // raw: no metamethod of a script's runs unprotected
}
