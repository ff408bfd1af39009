/*
 * Turns keyboard keys into a single touch on the video view. A key box gives a press at its
 * centre; the cross gives a press at its centre that then slides towards the edge or corner of the
 * directions held. KeyPositionEvent gets the points from map_key_to_point, along with whether the
 * held bits changed, and sends the pointer events through host_. The host's slide timer calls
 * OnSlideStep until slideLeft_ runs out. The bits in held_ follow the order of layout_.keys, so
 * erasing an entry must go together with EntryRemoved.
 */
#include "phone_window/pad_key_mapping.h"

#include <algorithm>

namespace key_map {

bool is_key_assigned(const KeyMappingLayout& layout, uint16_t word) {
  if (word == 0) return false;
  for (const TKEYPOS& key : layout.keys) {
    if (key.VKEY == word) return true;
  }
  const TKEYCROSS& c = layout.cross;
  return c.VKEY_LEFT == word || c.VKEY_TOP == word || c.VKEY_RIGHT == word || c.VKEY_BOTTOM == word;
}

// One above the largest ID in use or removed: live IDs 3 and 7 with removedId 9 give 10.
int32_t next_key_id(const KeyMappingLayout& layout) {
  int32_t largest = layout.removedId;
  for (const TKEYPOS& key : layout.keys) largest = std::max(largest, key.ID);
  return largest + 1;
}

namespace {

// trunc(origin + share * span - size / 2), in single precision as laid out.
int Corner(int origin, float share, int span, int size) {
  // Half the size is a whole number before the subtraction: origin 100, share 0.5, span 401 and
  // size 51 give 100 + 200.5 - 25 = 275.5, so 275.
  return static_cast<int>(static_cast<float>(origin) + share * static_cast<float>(span) - static_cast<float>(size / 2));
}

}  // namespace

// Corners are tested before edges, and left and up before their opposites: left with right goes to
// the left edge. With no direction held, target stays untouched.
bool cross_target(uint8_t d, int o, int g, int w, int h, ui::UiPoint* target) {
  const int c = o + w, e = g + h;
  const bool left = d & kLeft, up = d & kUp, right = d & kRight, down = d & kDown;
  if (left && up) {
    *target = {o, g};
  } else if (left && down) {
    *target = {o, e};
  } else if (right && up) {
    *target = {c, g};
  } else if (right && down) {
    *target = {c, e};
  } else if (left) {
    *target = {o, g + h / 2};
  } else if (up) {
    *target = {o + w / 2, g};
  } else if (right) {
    *target = {c, g + h / 2};
  } else if (down) {
    *target = {o + w / 2, e};
  } else {
    return false;
  }
  return true;
}

// Key boxes come before the cross, and the first entry with the key wins. The result is true when
// a held bit changed; an auto-repeated key down returns false but still sets kind, which tells the
// caller that the key is mapped.
bool map_key_to_point(const KeyMappingLayout& layout, Held& held, bool down, unsigned vk, const ui::UiRect& view,
                      int* kind, ui::UiPoint* target, ui::UiPoint* start) {
  const int spanX = view.right - view.left, spanY = view.bottom - view.top;
  // Held::entries has one bit per entry, so entries past the 32nd are not looked up.
  const size_t count = std::min<size_t>(layout.keys.size(), 32);
  for (size_t i = 0; i < count; ++i) {
    const TKEYPOS& key = layout.keys[i];
    if (key.VKEY != vk) continue;
    const ui::UiPoint p{Corner(view.left, key.X, spanX, key.WIDTH) + key.WIDTH / 2,
                        Corner(view.top, key.Y, spanY, key.HEIGHT) + key.HEIGHT / 2};
    *target = *start = p;
    const uint32_t before = held.entries;
    const uint32_t bit = 1u << i;
    held.entries = down ? (held.entries | bit) : (held.entries & ~bit);
    *kind = kEntry;
    return held.entries != before;
  }
  const TKEYCROSS& c = layout.cross;
  if (!c.VALID) return false;
  uint8_t bit = 0;
  if (c.VKEY_LEFT == vk) {
    bit = kLeft;
  } else if (c.VKEY_TOP == vk) {
    bit = kUp;
  } else if (c.VKEY_RIGHT == vk) {
    bit = kRight;
  } else if (c.VKEY_BOTTOM == vk) {
    bit = kDown;
  } else {
    return false;
  }
  *kind = kCross;
  const uint8_t before = held.directions;
  held.directions = down ? (held.directions | bit) : (held.directions & ~bit);
  const int o = Corner(view.left, c.X, spanX, c.WIDTH);
  const int g = Corner(view.top, c.Y, spanY, c.HEIGHT);
  *start = {o + c.WIDTH / 2, g + c.HEIGHT / 2};
  // After the last direction is released the target is not written; KeyPositionEvent checks
  // directions for 0 before it reads it.
  cross_target(held.directions, o, g, c.WIDTH, c.HEIGHT, target);
  return held.directions != before;
}

ui::UiPoint slide_step(ui::UiPoint from, ui::UiPoint to) {
  // Whole pixels, cut towards zero: the slide can end short of its target by fewer than
  // kSlideSteps pixels on each axis.
  return {(to.x - from.x) / kSlideSteps, (to.y - from.y) / kSlideSteps};
}

// Times are in microseconds. A step keeps to the rhythm counted from the start, but after a late
// one the next still waits kSlideMinGapMs, so that late steps do not run in a burst.
int64_t slide_step_due(int64_t startUs, int step, int64_t lastUs) {
  const int64_t onRhythm = startUs + int64_t(step) * kSlidePeriodMs * 1000;
  return std::max(onRhythm, lastUs + int64_t(kSlideMinGapMs) * 1000);
}

}  // namespace key_map

bool KeyMapper::MapKeyToPoint(bool down, unsigned vk, int* kind, ui::UiPoint* target, ui::UiPoint* start) {
  return key_map::map_key_to_point(layout_, held_, down, vk, host_.KeyMapVideoRect(), kind, target, start);
}

void KeyMapper::Down(ui::UiPoint at) {
  host_.KeyMapLockMouse(true);
  host_.KeyMapMouse(0, at);
  pointerDown_ = true;
  pointerAt_ = at;
}

void KeyMapper::Up(ui::UiPoint at) {
  host_.KeyMapMouse(1, at);
  host_.KeyMapLockMouse(false);
  pointerDown_ = false;
}

// Returns true when the mapping is off or has no such key, and false for a mapped key, repeats
// included.
bool KeyMapper::KeyPositionEvent(bool down, unsigned vk) {
  if (!layout_.enabled) return true;
  int kind = key_map::kNone;
  ui::UiPoint target, start;
  if (!MapKeyToPoint(down, vk, &kind, &target, &start)) return kind == key_map::kNone;
  if (down) {
    // The first direction presses the cross; further directions only bend the slide of the touch
    // already down.
    if (kind == key_map::kEntry || !crossActive_) {
      if (kind == key_map::kCross) {
        slide_ = start;
        crossActive_ = true;
      }
      Down(start);
    }
  } else if (kind == key_map::kEntry || (crossActive_ && held_.directions == 0)) {
    if (kind == key_map::kCross) crossActive_ = false;
    Up(start);
  }
  if (kind == key_map::kCross) {
    if (held_.directions == 0) {
      slideLeft_ = 0;
      host_.KeyMapCancelSlide();
    } else if (!(target == slide_)) {
      // A new direction starts from slide_, the point reached so far, so the touch does not jump:
      // left then up goes on from wherever the left slide got to.
      host_.KeyMapCancelSlide();
      slideStep_ = key_map::slide_step(slide_, target);
      slideLeft_ = key_map::kSlideSteps;
      host_.KeyMapStartSlide();
    }
  }
  return false;
}

void KeyMapper::OnSlideStep() {
  // A step that still arrives after the slide has ended must not move the pointer.
  if (slideLeft_ <= 0) return;
  --slideLeft_;
  slide_.x += slideStep_.x;
  slide_.y += slideStep_.y;
  pointerAt_ = slide_;
  host_.KeyMapMouse(2, slide_);
}

void KeyMapper::EntryRemoved(size_t index) {
  if (index >= 32) return;
  const uint32_t before = held_.entries & ((uint32_t{1} << index) - 1);
  // Bits above the index move down by one: entries 0b1101 without index 1 become 0b0111. Index 31
  // is handled apart because a shift by 32 is undefined for a 32-bit value.
  const uint32_t after = index == 31 ? 0 : (held_.entries >> (index + 1)) << index;
  held_.entries = before | after;
}

void KeyMapper::ReleaseHeld() {
  if (slideLeft_ > 0) host_.KeyMapCancelSlide();
  slideLeft_ = 0;
  const bool wasDown = pointerDown_;
  // With the bits cleared, the later release of a key still physically down changes nothing in
  // map_key_to_point, so no second lift is sent.
  held_ = key_map::Held();
  crossActive_ = false;
  if (wasDown) Up(pointerAt_);
}
