// Characters that the keyboard map lacks, bound to spare key codes for as long as the object lives.
// xdotool types such a character by binding it to a spare code for the one stroke and unbinding it
// right after; a program that reads the map only when it gets to the stroke (GTK does, on a busy
// machine) can find it unbound and lose the character. Bound here first, xdotool finds them in
// the map and leaves the map alone.
#pragma once

#include <cstdint>
#include <vector>

namespace pad_x {

class BoundCharacters {
 public:
  // Unicode code points; each is bound on a key code that carries no symbol.
  explicit BoundCharacters(const std::vector<uint32_t>& codePoints);
  ~BoundCharacters();
  BoundCharacters(const BoundCharacters&) = delete;
  BoundCharacters& operator=(const BoundCharacters&) = delete;
  // Every character was bound.
  bool ok() const { return ok_; }

 private:
  void* display_ = nullptr;
  std::vector<int> codes_;
  bool ok_ = false;
};

}  // namespace pad_x
