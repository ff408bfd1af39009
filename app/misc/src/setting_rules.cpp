/*
 * Works out window sizes, number edits and tool-bar changes as plain data, without touching a
 * window. Typed text goes through digit parsing into an EditOutcome, which tells the caller what
 * to store and show. The tool functions pass ids between the retain list and the two bars of the
 * lists they are given, and a refused change leaves those lists as they were.
 */
#include "misc/setting_rules.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace misc {

PadWindowSize window_size_for_percent(double percent) {
  if (!std::isfinite(percent)) percent = 56.25;
  percent = std::clamp(percent, 24.0, 100.0);
  PadWindowSize s;
  // 56.25 gives 720 + 40 = 760 high and 405 + 40 = 445 wide; below 27.5 the floor of 392 takes
  // over.
  s.height = std::max(static_cast<int>(percent / 100.0 * 1280.0) + 40, 392);
  s.width = static_cast<int>((s.height - 40) * 0.5625) + 40;
  return s;
}

PadWindowSize pad_window_outer_size(int width, int height, bool portrait, int toolBarHeight, bool toolBoxHidden) {
  const int s = toolBoxHidden ? 40 : 0;
  if (portrait) return {width - s, height + toolBarHeight};
  // The sides swap but the tool bar still adds to the height: 445 by 760 with a bar of 30 becomes
  // 760 by 475.
  return {height, width - s + toolBarHeight};
}

namespace {

// The leading digits of text as a number, saturating at INT_MAX; `empty` when there are none.
int ParseDigits(const std::wstring& text, bool* empty) {
  int64_t v = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) v = std::min<int64_t>(v * 10 + (text[i] - L'0'), INT_MAX);
  *empty = i == 0;
  return static_cast<int>(v);
}

}  // namespace

EditOutcome apply_number_edit(NumberEdit kind, const std::wstring& text) {
  bool empty = false;
  int v = ParseDigits(text, &empty);
  EditOutcome out;
  auto show = [&](int value) {
    out.store = true;
    out.value = value;
    out.text = std::to_wstring(value);
    out.rewrite = out.text != text;
  };
  switch (kind) {
    case NumberEdit::kDelaySeconds:
      show(std::clamp(v, 0, 9999));
      break;
    case NumberEdit::kWindowSize:
      // Empty text and "0" both store 0 without show(), so text and rewrite keep their defaults.
      if (v >= 1) {
        show(std::min(v, 9999));
      } else {
        out.store = true;
        out.value = v;
      }
      break;
    case NumberEdit::kColumns:
      // Empty text leaves the outcome untouched, while "0" becomes 1 and "150" becomes 99.
      if (!empty) show(std::clamp(v, 1, 99));
      break;
  }
  return out;
}

bool restart_needed(const UserSettings& opening, const UserSettings& now) {
  return opening.hide_keyboard != now.hide_keyboard || opening.pull_stream_mode != now.pull_stream_mode;
}

namespace {

std::vector<int32_t>& Bar(ToolLists& lists, bool top) { return top ? lists.top : lists.right; }

}  // namespace

bool add_retained_tool(ToolLists& lists, bool top, int retainedIndex) {
  if (retainedIndex < 0 || static_cast<size_t>(retainedIndex) >= lists.retain.size()) return false;
  const int32_t id = lists.retain[static_cast<size_t>(retainedIndex)];
  lists.retain.erase(lists.retain.begin() + retainedIndex);
  Bar(lists, top).push_back(id);
  return true;
}

bool remove_tool(ToolLists& lists, bool top, int index) {
  auto& bar = Bar(lists, top);
  if (index < 0 || static_cast<size_t>(index) >= bar.size()) return false;
  const int32_t id = bar[static_cast<size_t>(index)];
  bar.erase(bar.begin() + index);
  lists.retain.push_back(id);
  return true;
}

int move_tool(ToolLists& lists, bool top, int index, int step) {
  auto& bar = Bar(lists, top);
  // Widened first, so index + step cannot overflow int before the range check.
  const int64_t to = int64_t{index} + step;
  if (index < 0 || static_cast<size_t>(index) >= bar.size() || to < 0 || static_cast<size_t>(to) >= bar.size() ||
      step == 0)
    return -1;
  std::swap(bar[static_cast<size_t>(index)], bar[static_cast<size_t>(to)]);
  return static_cast<int>(to);
}

}  // namespace misc
