#pragma once
// What a paint needs to find a control's picture without building texts or looking at the disk
// for each control: image attribute texts parsed once, resource paths kept between paints, and
// the rule for when a kept path or picture is checked against the disk again. UI thread.

#include <cstdint>
#include <string>

#include "ui/ui_types.h"

namespace ui {

// An image attribute text taken apart: the file (a path or a "mem:" name) and its modifiers
// source='l,t,r,b' dest='l,t,r,b' (relative to the control's rect) and fade='0-255'.
struct ImageAttr {
  std::wstring file;
  bool has_source = false, has_dest = false;
  UiRect source, dest;
  int fade = -1;  // none
};
// Parsed at the first ask and kept for the thread (a bounded table); the reference is valid until
// the next call.
const ImageAttr& ParseImageAttr(const std::wstring& attr);

// GlobalManager::GetResFullPath kept between paints: within a paint a kept path is used while it
// is fresh (FreshInPaint); outside a paint it is looked up anew. The theme and archive opened
// drop every kept path. The reference is valid until the next call.
const std::wstring& KeptResFullPath(const std::wstring& window_res_path, const std::wstring& file);

// Something set a control's image: every kept path and picture is checked against the disk at its
// next use (a file rewritten and shown again under its name shows its new content).
void NoteImageSet();
// Whether a path or picture last checked at `checked_ms` (the steady clock) after `sets` image sets
// may be used in the running paint without a look at the disk: the image sets are the same and
// the kit's file check interval (Builder::GetFileCheckInterval) has not passed.
bool FreshInPaint(int64_t checked_ms, uint64_t sets);
// The steady clock's milliseconds when the running paint started (now, outside a paint), and the
// image sets so far.
int64_t PaintClockMs();
uint64_t ImageSets();

}  // namespace ui
