/*
 * Holds the main window's decisions and arithmetic: timer steps, hot keys, tile sizes and paging,
 * preview actions, window alignment, search and sync targets. The functions work from their
 * arguments and keep no state between calls; what must last, such as the time of the last
 * reminder, belongs to the caller. Only restart_pass acts on live sessions, and it does so through
 * a table of operations that the caller supplies.
 */
#include "main_window/frame_rules.h"

#include <algorithm>
#include <cctype>

#include "phone_window/pad_control.h"

namespace main_window {

TimerTaskStep timer_task_step(int64_t now, int64_t lastInput, int64_t lastListTime, int64_t& lastReminder) {
  TimerTaskStep step;
  // A time noted after now was noted before the clock was set back: the clock no longer tells how
  // long ago it was, and waiting until it comes round again could take days. It counts as long ago.
  if (now - lastReminder >= kReminderEverySeconds || now < lastReminder) {
    lastReminder = now;
    step.remind = true;
  }
  // With no input noted yet (zero or less) the user counts as active just now, so an unset time
  // does not hold back the reload.
  const int64_t input = lastInput <= 0 ? now : lastInput;
  const bool idle = now - input > kIdleSeconds;
  // A list time after now is not fresh, so a clock set back leads to a reload instead of a long
  // pause.
  const bool fresh = lastListTime > 0 && now >= lastListTime && now - lastListTime < kListFreshSeconds;
  step.reload = !idle && !fresh;
  return step;
}

// The low byte is the key and the high byte the modifiers, in another bit order than the MOD_
// values, so they are translated one by one. 0x0341 gives key 0x41 with Shift (1) and Control (2).
// Returns false when the word has no key, even if modifiers are set.
bool hot_key_parts(uint16_t word, UINT& modifiers, UINT& vk) {
  vk = word & 0xFF;
  const unsigned bits = (word >> 8) & 0xFF;
  modifiers = MOD_NOREPEAT;
  if (bits & 4) modifiers |= MOD_ALT;
  if (bits & 2) modifiers |= MOD_CONTROL;
  if (bits & 1) modifiers |= MOD_SHIFT;
  if (bits & 8) modifiers |= MOD_WIN;
  return vk != 0;
}

TileSize tile_size(int scale, int direction) {
  static const TileSize kPortrait[6] = {{214, 404, 24}, {176, 336, 24}, {128, 252, 8},
                                        {86, 176, 8},   {64, 138, 8},   {42, 100, 8}};
  static const TileSize kLandscape[6] = {{380, 238, 24}, {312, 200, 24}, {228, 152, 8},
                                         {152, 110, 8},  {114, 88, 8},   {76, 66, 8}};
  // Scales run from 0, the largest tile, to 5, the smallest; others are clamped to that range so
  // they cannot index past the tables.
  const int i = std::clamp(scale, 0, 5);
  return direction == 1 ? kPortrait[i] : kLandscape[i];
}

namespace {
// floor(a / b) for b > 0.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
}  // namespace

// The first tile needs no gap before it, so it is taken off the width before dividing by tile plus
// gap. Width 700 with tiles of 214 and gap 24: 486 / 238 = 2, plus 1 gives 3 columns, which take
// 690.
PageLayout page_layout(int width, int height, const TileSize& tile, int count, int page) {
  PageLayout l;
  // A grid narrower or lower than one tile still shows one (no page of zero tiles).
  l.columns = std::max(1, FloorDiv(width - tile.width, tile.width + tile.gap) + 1);
  l.rows = std::max(1, FloorDiv(height - tile.height, tile.height + tile.gap) + 1);
  l.perPage = l.columns * l.rows;
  // Rounds up, so a partly filled last page counts: 7 phones at 3 a page give (7 + 2) / 3 = 3
  // pages.
  l.pageCount = count > 0 ? (count + l.perPage - 1) / l.perPage : 0;
  l.page = page;
  // A page past the end, as after phones have left the list, becomes the last page. With no phones
  // there is no last page and the number stays as asked.
  if (l.pageCount >= 1 && l.page >= l.pageCount) l.page = l.pageCount - 1;
  if (l.page < 0) l.page = -1;
  return l;
}

PreviewQueue preview_action(bool onPage, bool tileVisible, bool keep, bool syncPageDevice, bool withinLimit,
                            bool started) {
  PreviewQueue q;
  if (onPage) {
    q.action = PreviewAction::kShow;
    q.start = true;
  } else if (tileVisible) {
    q.action = PreviewAction::kHide;
    // The cases are tried in order: a phone on the page is shown whatever the other flags say, and
    // a tile still visible off the page is hidden without regard to the limit.
    q.startHidden = true;
  } else if (!syncPageDevice && keep && withinLimit && !started) {
    q.action = PreviewAction::kHide;
    q.startHidden = true;
  }
  return q;
}

int neighbour_index(int size, int pos, bool next) {
  if (size <= 0) return -1;
  // With no current position both directions start at the first entry. There is no wrapping: a
  // step past either end gives -1.
  if (pos < 0) return 0;
  const int i = next ? pos + 1 : pos - 1;
  return i < 0 || i >= size ? -1 : i;
}

int quality_prompt_level(int hdWindows) {
  // Eight must be met exactly: 9 to 15 windows give 0, and from 16 on the level is 4.
  if (hdWindows == 8) return 3;
  if (hdWindows >= 16) return 4;
  return 0;
}

int remembered_quality_answer(int value) {
  if (value == kQualityRememberYes) return 1;
  if (value == kQualityRememberNo) return 0;
  return -1;
}

AlignCell align_cell(int workWidth, int columns, bool portrait, bool byWindowSize, int windowWidth, int windowHeight) {
  AlignCell c;
  const int cols = std::max(1, columns);
  if (portrait) {
    if (byWindowSize) {
      c.width = std::max(windowWidth, 238);
      c.height = std::max(windowHeight, 392);
    } else {
      c.width = std::max(workWidth / cols, 238);
      // The 40 is taken off before the 16:9 ratio is applied and added again after: width 440
      // gives 400 * 1.7777778 + 40, cut to 751.
      c.height = static_cast<int>((c.width - 40) * 1.7777778 + 40);
    }
  } else {
    if (byWindowSize) {
      // Width and height are swapped here, so the caller passes the window's size in portrait
      // terms in both cases.
      c.width = std::max(windowHeight, 392);
      c.height = std::max(windowWidth, 238);
    } else {
      c.width = std::max(workWidth / cols, 392);
      c.height = static_cast<int>((c.width - 40) * 0.5625 + 40);
    }
  }
  return c;
}

std::vector<RECT> align_rects(int left, int top, const AlignCell& cell, int columns, bool coverToolbar,
                              const std::vector<AlignInput>& windows) {
  const int cols = std::max(1, columns);
  std::vector<RECT> out;
  int x = left, y = top, n = 0;
  for (const auto& w : windows) {
    const int side = w.sideCollapsed ? 40 : 0;
    RECT r;
    r.left = x;
    r.top = y;
    r.right = x + cell.width - side;
    r.bottom = y + w.toolBarHeight + cell.height;
    out.push_back(r);
    ++n;
    if (n % cols != 0) {
      // The next window starts 40 further left when the toolbar is to be covered, or when this
      // window is already 40 narrower; otherwise the latter would leave a gap.
      x += (coverToolbar || side == 40) ? cell.width - 40 : cell.width;
    } else {
      x = left;
      // The row's height comes from its last window, whose toolbar height decides where the next
      // row starts.
      y += w.toolBarHeight + cell.height - (coverToolbar ? 40 : 0);
    }
  }
  return out;
}

std::vector<std::string> search_terms(const std::string& text) {
  std::vector<std::string> terms;
  std::string cur;
  for (char ch : text) {
    if (ch == '\r' || ch == '\n' || ch == ' ' || ch == ',') {
      if (!cur.empty()) terms.push_back(std::move(cur));
      // A moved-from string has no defined content, so it is cleared before the next term is
      // gathered.
      cur.clear();
    } else {
      cur.push_back(ch);
    }
  }
  if (!cur.empty()) terms.push_back(std::move(cur));
  return terms;
}

namespace {
bool ContainsNoCase(const std::string& hay, const std::string& needle) {
  // toupper is undefined for negative values, which bytes of UTF-8 text can be as plain char;
  // hence the cast.
  auto up = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(),
                     [&](char a, char b) { return up(a) == up(b); }) != hay.end();
}
}  // namespace

// One matching term is enough. A name matches on any part of it, without regard to case, while the
// id and the code must be equal to the term. No terms match every phone.
bool search_matches(const std::string& name, const std::string& instanceId, const std::string& code,
                    const std::vector<std::string>& terms) {
  if (terms.empty()) return true;
  for (const auto& t : terms)
    if (ContainsNoCase(name, t) || instanceId == t || code == t) return true;
  return false;
}

bool is_sync_target(bool pullStream, bool pending, int backendType, bool syncPageDevice, bool tileVisible) {
  // A pending phone meets both halves and is always a target. Any other needs pull-stream mode or
  // a backend type other than 1, and also a visible tile when only the page's phones are
  // synchronised.
  return (pullStream || pending || backendType != 1) && (!syncPageDevice || pending || tileVisible);
}

RestartOps RestartOps::Default() {
  RestartOps ops;
  ops.hasStatusText = [](PadControl& p) { return p.hasStatusText(); };
  ops.isStarted = [](PadControl& p) { return p.isStarted(); };
  ops.clearStatus = [](PadControl& p) { p.setStatusText(false, std::wstring()); };
  ops.start = [](PadControl& p) { p.start(true); };
  return ops;
}

// Sessions without a status text are left alone. One that has started only loses its text; the
// others are started, and only these are counted in the result.
int restart_pass(const std::vector<std::shared_ptr<PadControl>>& sessions, const RestartOps& ops) {
  int started = 0;
  for (const auto& s : sessions) {
    if (!s || !ops.hasStatusText(*s)) continue;
    if (ops.isStarted(*s)) {
      ops.clearStatus(*s);
    } else {
      ops.start(*s);
      ++started;
    }
  }
  return started;
}

}  // namespace main_window
