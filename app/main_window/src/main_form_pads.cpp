// The main window's rules around phone windows: opening (one window only, the quality prompt),
// previous and next, tiling the ticked phones, arranging all phone windows on the monitor, and the
// targets of synchronised control. Phone windows are never kept in lists: they are found through
// the window manager by class and instance code. UI thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <unordered_set>

#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/fleet_control_manager.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/frame_rules.h"
#include "main_window/main_form.h"
#include "main_window/merge_sort.h"
#include "main_window/reply_readers.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_form.h"
#include "ui/button.h"
#include "ui/rich_edit.h"

namespace {

// Steady clock, so a change of the system time cannot distort an elapsed time. The value has
// meaning only as a difference between two calls.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reports the first picture of a phone window opened at t0 (checked every 5 ms for 30 s, while
// the window lives).
void ReportFirstPicture(PadForm* form, std::string code, int64_t t0) {
  // Without a video view the polling ends here: nothing further is posted.
  if (!form->GetVideoView()) return;
  if (form->GetVideoView()->FramesTaken() > 0) {
    fprintf(stdout, "main window: phone %s first picture %lld ms after it was asked for\n", code.c_str(),
            static_cast<long long>(SteadyMs() - t0));
    fflush(stdout);
    return;
  }
  if (SteadyMs() - t0 > 30000) return;
  // The function posts itself again rather than looping, so the UI thread stays free between
  // checks. The callback hangs on the window's own flag, which is what makes the raw form pointer
  // usable in the later run.
  nbase::ThreadManager::PostDelayedTask(THREAD_UI, nbase::WeakCallback(form->WindowFlag(), [form, code, t0] {
                                          ReportFirstPicture(form, code, t0);
                                        }),
                                        nbase::TimeDelta::FromMilliseconds(5));
}

// Gives a snapshot of pointers: callers can close windows while walking it without disturbing the
// window manager's list. The pointers are for immediate use, not for keeping.
std::vector<PadForm*> PadWindows() {
  std::vector<PadForm*> out;
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadForm::kClassName))
    if (auto* f = dynamic_cast<PadForm*>(w)) out.push_back(f);
  return out;
}

// The window id of a phone window is its instance code in wide characters. The result is null when
// no such window is registered, so callers test it.
PadForm* PadWindowOf(const std::string& code) {
  return dynamic_cast<PadForm*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(PadForm::kClassName, utf8_to_wide(code)));
}

}  // namespace

// Passing false keeps the one-window rule and the quality prompt in force.
void MainForm::OpenPhone(const std::string& code) {
  OPEN_PAD_PARAM request;
  request.instanceCode = code;
  OpenPadWindow(request, false);
}

void MainForm::OpenPadWindow(const OPEN_PAD_PARAM& request, bool unrestricted) {
  const std::string code = request.instanceCode;
  // A code the store does not know is dropped silently, before any window is made.
  if (!DataManager::GetInstance().findPad(code)) return;
  const int64_t t0 = SteadyMs();
  // Has to be read before open_pad_window, after which a window for the code would be found in
  // either case. It separates a new window from one that was already open, for the timing report,
  // the recording bar and the arrangement.
  const bool existed = PadWindowOf(code) != nullptr;
  PadForm* form = open_pad_window(this, code, request.recordOwner);
  if (!form) {
    fprintf(stdout, "main window: phone %s cannot be opened\n", code.c_str());
    fflush(stdout);
    return;
  }
  // An open window asked for a recording shows its recording bar for the new owner.
  if (existed && request.recordOwner) form->ShowExtraBar(request.recordOwner);
  if (!existed) {
    fprintf(stdout, "main window: phone %s window shown %lld ms after it was asked for\n", code.c_str(),
            static_cast<long long>(SteadyMs() - t0));
    fflush(stdout);
    ReportFirstPicture(form, code, t0);
  }
  const UserSettings st = user_settings();
  // With pull_stream_mode the list is merely marked stale and GetSyncTargets rebuilds it on
  // demand. Otherwise UpdateSyncTargets marks it too and, in sync mode, hands the new set of codes
  // to the fleet control.
  if (st.pull_stream_mode) syncTargetsDirty = true;
  else UpdateSyncTargets();
  // An unrestricted open stops here: no other window is closed, no quality question is asked and
  // nothing is rearranged.
  if (unrestricted) return;

  // Tells whether the set of windows differs from before. Asking again for a phone that is already
  // open, with no other window closed, leaves it false and the user's layout untouched.
  bool changed = !existed;
  int level = 0;
  std::vector<HWND> hd;
  // Windows asked to close here: a close only posts the window its WM_CLOSE, so they are still
  // listed when the arrangement below runs, which must leave them out.
  std::set<PadForm*> leaving;
  if (st.only_open_one) {
    for (PadForm* other : PadWindows()) {
      if (other == form) continue;
      other->Close();
      leaving.insert(other);
      changed = true;
    }
  } else if (st.quality_level == 0) {
    // Counts the windows whose session is at video level 1 or 2, the new one included. A window
    // without a session yet is passed over. The handles are kept because the same windows get the
    // new level if the user agrees.
    for (PadForm* w : PadWindows()) {
      auto session = DataManager::GetInstance().findSession(wide_to_utf8(w->GetWindowId()));
      if (!session) continue;
      const int v = session->getVideoLevel();
      if (v == 1 || v == 2) hd.push_back(w->GetHWND());
    }
    level = main_window::quality_prompt_level(static_cast<int>(hd.size()));
  }
  if (level != 0) {
    // Captures by value, since the answer may come after this function has returned. It holds
    // window handles instead of form pointers so that IsWindow can skip a phone closed in the
    // meantime. SendMessage returns after the window has handled the level, so the arrangement
    // comes last.
    auto apply = [hd, level](MainForm* self) {
      for (HWND h : hd)
        if (::IsWindow(h)) ::SendMessage(h, WM_PADFORM_CALLBACK, static_cast<WPARAM>(level), 0);
      self->AlignPadWindows();
    };
    CProfile& profile = ConfigManager::GetInstance().settingsProfile();
    // Three outcomes: 1 applies the lower level without asking, a negative value means no
    // remembered answer and leads to the question, and anything else leaves the quality as it is.
    const int remembered = main_window::remembered_quality_answer(profile.GetInt("CONFIG", "NOPROMPT_TEMP_QUALITY", 0));
    if (remembered == 1) {
      // The handle check keeps a second question from appearing while the first is still open, for
      // instance when several phones are opened in a row.
      apply(this);
    } else if (remembered < 0 && !::IsWindow(qualityQuestion_)) {
      auto* box = new nim_comp::MsgBox();
      if (box->Create(GetHWND(), L"MsgBox", nim_comp::MsgBox::kStyle, 0)) {
        box->SetTitle(L"温馨提示");
        box->SetButtons(L"是", L"否");
        box->SetNoPromptVisible(true);
        if (ui::RichEdit* content = box->GetContentControl()) {
          content->SetText(L"");
          content->AppendText(L"打开的高清窗口有", L"black");
          // Level 4 goes with the text for 16 windows; any other nonzero level goes with the text
          // for 8.
          content->AppendText(level == 4 ? L"16" : L"8", L"blue");
          content->AppendText(level == 4 ? L"个，为了避免卡顿，是否临时切换到流畅？" : L"个，为了避免卡顿，是否临时切换到标清？",
                              L"black");
          box->FitContent();
          shownMessages_.push_back(content->GetText());
        }
        // Stored before the box is shown, so that a phone opened while the question is up already
        // finds it.
        qualityQuestion_ = box->GetHWND();
        std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
        box->ShowModal(GetHWND(), nbase::WeakCallback(alive, [this, apply](int ret) {
                         // The low four bits carry the button and MB_NO_PROMPT is tested as a flag
                         // of its own, so a "no" can be remembered just as a "yes" can.
                         const bool yes = (ret & 0xF) == nim_comp::MB_YES;
                         if (ret & nim_comp::MB_NO_PROMPT)
                           ConfigManager::GetInstance().settingsProfile().WriteInt(
                               "CONFIG", "NOPROMPT_TEMP_QUALITY",
                               yes ? main_window::kQualityRememberYes : main_window::kQualityRememberNo);
                         if (yes) apply(this);
                       }));
      } else {
        delete box;
      }
    }
  }
  // A nonzero level leaves the arranging to apply, which does it after the level messages.
  if (request.autoAlign && changed && level == 0) alignPadWindowsExcept(leaving);
}

// Returns 0 when there is no neighbour to open and 1 once its opening has been requested; the
// asking window decides by this whether to close. A code missing from the preview list is passed
// to neighbour_index as position -1.
int MainForm::OpenNeighbourPad(const std::string& code, bool next) {
  auto& store = DataManager::GetInstance();
  int size = 0, pos = -1;
  std::string target;
  {
    // The lock covers just the choice of the target, which is copied out. It is released before
    // OpenPadWindow, which goes back to the store and may show windows.
    auto hold = store.lock();
    const auto& list = store.checkedPadList(hold);
    auto& map = store.checkedPadMap(hold);
    size = static_cast<int>(list.size());
    auto it = map.find(code);
    if (it != map.end()) pos = it->second;
    const int index = main_window::neighbour_index(size, pos, next);
    if (index < 0) return 0;
    target = list[static_cast<size_t>(index)];
    pos = index;
    // A phone that left the list with a reload is still in the preview list until it is recounted
    // (its record stays in the store): it cannot be opened, and the asking window must not close
    // for it.
    if (store.padCodeSet(hold).count(target) == 0) return 0;
    auto known = store.padMap(hold).find(target);
    if (known == store.padMap(hold).end() || !known->second) return 0;
  }
  OPEN_PAD_PARAM request;
  request.instanceCode = target;
  request.autoAlign = user_settings().auto_align;
  OpenPadWindow(request, false);
  // The grid shows the page that holds the phone opened: one page on when the walk leaves the page
  // shown, that phone's own page when the walk began on another page (or outside the list).
  const int page = PageOfIndex(pos);
  // The range test guards against a page count that does not cover the position found; a page
  // already shown is not requested again.
  if (page != currentPage && page >= 0 && page < pageCount) HasDelayTaskHint(page, 0);
  return 1;
}

void MainForm::TilingPadWindow() {
  std::vector<std::shared_ptr<PadInfo>> chosen;
  std::set<std::string> codes;
  bool more = false;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto it = pads.find(code);
      if (it == pads.end() || !it->second || !it->second->listTicked) continue;
      // Tested before the insert, so exactly kMaxTiling ticked phones raise no notice; the next
      // ticked one sets the flag and ends the walk.
      if (static_cast<int>(codes.size()) >= kMaxTiling) {
        more = true;
        break;
      }
      codes.insert(code);
    }
    for (const auto& code : codes) {
      auto it = pads.find(code);
      if (it != pads.end() && it->second) chosen.push_back(it->second);
    }
  }
  if (more) {
    wchar_t text[96];
    swprintf(text, 96, L"勾选设备超过 %d 台，仅平铺前 %d 台", kMaxTiling, kMaxTiling);
    notice(text);
  }
  if (codes.empty()) {
    notice(L"请先勾选需要平铺的设备");
    return;
  }
  // Windows of phones outside the chosen set are asked to close. They may still be listed when the
  // arrangement runs, which drops them through IsClosing.
  for (PadForm* w : PadWindows())
    if (!codes.count(wide_to_utf8(w->GetWindowId()))) w->Close();
  // Counts the requests still unanswered. It is shared with the callbacks because they outlive
  // this function, and atomic because they may run on another thread. With three requests in
  // flight the answers take it 3, 2, 1, 0, and the last one posts the arrangement to the UI
  // thread.
  auto outstanding = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  int started = 0;
  for (auto& pad : chosen) {
    ++*outstanding;
    ++started;
    reqPadInfo(pad, true, [outstanding, alive, this] {
      if (--*outstanding == 0)
        nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(alive, [this] { AlignPadWindows(); }));
    });
  }
  if (started == 0) AlignPadWindows();
}

void MainForm::AlignPadWindows() { alignPadWindowsExcept({}); }

// Windows in the given set, and those already closing, get no cell, so they leave no gap in the
// layout. The grid is built from the work area of the main window's monitor, wherever the phone
// windows stand now.
void MainForm::alignPadWindowsExcept(const std::set<PadForm*>& leaving) {
  RECT work{};
  ::GetWorkAreaOfWindow(GetHWND(), &work);
  const UserSettings st = user_settings();
  const bool portrait = st.setting_screen;
  const main_window::AlignCell cell = main_window::align_cell(work.right - work.left, st.align_columns, portrait,
                                                              st.arrange_by_window_size, st.window_width, st.window_height);
  std::vector<PadForm*> windows = PadWindows();
  windows.erase(std::remove_if(windows.begin(), windows.end(),
                               [&leaving](PadForm* w) { return leaving.count(w) != 0 || w->IsClosing(); }),
                windows.end());
  const int mode = st.sort_deivce_tree;
  // Holds copies of the phone records, made under the lock, so that the sort compares values that
  // cannot change while it runs without holding the store. A window without a record is left where
  // it is.
  std::vector<std::pair<PadForm*, PadInfo>> ordered;
  {
    auto hold = DataManager::GetInstance().lock();
    for (PadForm* w : windows)
      if (w->GetPadInfo()) ordered.emplace_back(w, *w->GetPadInfo());
  }
  // The list's comparator is no strict weak ordering for every set of phones: the merge sort
  // stays in bounds whatever it answers.
  main_window::merge_sort(ordered, [mode](const auto& a, const auto& b) { return comparePads(mode, a.second, b.second); });
  std::vector<main_window::AlignInput> inputs;
  for (auto& [w, pad] : ordered) {
    // Minimised and maximised windows are restored first, and the orientation is set next, because
    // the tool bar sizes read below should be those of the window in its final state.
    if (::IsIconic(w->GetHWND()) || ::IsZoomed(w->GetHWND())) ::SendMessage(w->GetHWND(), WM_SYSCOMMAND, SC_RESTORE, 0);
    const int want = portrait ? 1 : 0;
    if (w->GetOrientation() != want) w->SetOrientation(want, false);
    inputs.push_back({w->GetToolBarHeight(), w->GetCollapsedToolWidth() == 40});
  }
  const std::vector<RECT> rects =
      main_window::align_rects(work.left, work.top, cell, st.align_columns, st.cover_toolbar, inputs);
  for (size_t i = 0; i < ordered.size() && i < rects.size(); ++i) {
    // Rectangles match the sorted windows by index. With a null insert-after handle and no flags,
    // SetWindowPos also raises and activates the window, so later phones end up above earlier ones
    // where they overlap.
    const RECT& r = rects[i];
    ::SetWindowPos(ordered[i].first->GetHWND(), nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, 0);
  }
}

// ---- sync targets ----

void MainForm::RebuildSyncTargets() {
  // Ticked phones with a session are gathered under the lock, then judged after its release, since
  // the judging calls into sessions and controls. The shared pointers keep the sessions alive in
  // between.
  syncTargetSessions.clear();
  const UserSettings st = user_settings();
  auto& store = DataManager::GetInstance();
  std::vector<std::tuple<std::string, std::shared_ptr<PadControl>, int>> ticked;
  {
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    auto& sessions = store.sessionMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto p = pads.find(code);
      auto s = sessions.find(code);
      if (p == pads.end() || !p->second || !p->second->listTicked || s == sessions.end() || !s->second) continue;
      ticked.emplace_back(code, s->second, p->second->supplierType);
    }
  }
  for (auto& [code, session, backend] : ticked) {
    const bool pending = session->hasDelaySync();
    // A session may have no tile, or an item that is not a control; both count as not visible.
    auto* tile = dynamic_cast<ui::Control*>(session->getItem());
    if (main_window::is_sync_target(st.pull_stream_mode, pending, backend, st.sync_page_device, tile && tile->IsVisible()))
      syncTargetSessions.emplace_back(code, session);
  }
  syncTargetsDirty = false;
}

// Appends to the caller's vector without clearing it, and returns its whole size, earlier entries
// included. A nonempty code leaves that phone out, so that a phone does not control itself; an
// empty code asks for all targets and may add the master.
int MainForm::GetSyncTargets(const std::string& code, std::vector<std::shared_ptr<PadControl>>* out) {
  if (!out) return 0;
  // The rebuild is put off until somebody asks, so several changes in a row cost one rebuild.
  if (syncTargetsDirty) RebuildSyncTargets();
  const std::string master = DataManager::GetInstance().getSyncMasterCode();
  out->reserve(out->size() + syncTargetSessions.size() + 1);
  bool masterIn = false;
  for (const auto& [c, session] : syncTargetSessions) {
    if (!session || (!code.empty() && c == code)) continue;
    out->push_back(session);
    if (c == master) masterIn = true;
  }
  // The master may be missing from the list, for example when it is not ticked. It is added once,
  // and only if its session reports hasDelaySync.
  if (code.empty() && !masterIn && !master.empty()) {
    if (auto session = DataManager::GetInstance().findSession(master))
      if (session->hasDelaySync()) out->push_back(session);
  }
  return static_cast<int>(out->size());
}

void MainForm::UpdateSyncTargets() {
  // Marked before the early return, so the cached sessions are renewed even when sync mode is off.
  syncTargetsDirty = true;
  auto& store = DataManager::GetInstance();
  if (!store.isSyncMode()) return;
  const UserSettings st = user_settings();
  std::unordered_set<std::string> set;
  {
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    // Reads the phone map by reference, so it may be called only while the lock of this block is
    // held.
    auto consider = [&](const std::string& code) {
      auto it = pads.find(code);
      if (it == pads.end() || !it->second) return;
      const PadInfo& pad = *it->second;
      if (pad.supplierType != 1 || !pad.listTicked) return;
      // A phone with an event that is not yet signalled is left out; one without an event passes.
      if (pad.windowEvent && !pad.windowEvent->IsSignaled()) return;
      set.insert(code);
    };
    // With sync_page_device the candidates are the phones of the page shown, otherwise the whole
    // preview list. Both go through the same test, and an empty result is passed on as well.
    if (st.sync_page_device) {
      for (const auto& code : shownPageCodes) consider(code);
    } else {
      for (const auto& entry : store.checkedPadMap(hold)) consider(entry.first);
    }
  }
  FleetControlManager::GetInstance().updateControlledDevices(set);
}

void MainForm::SetSyncMode(bool on) {
  // The grouping and list controls are locked while sync mode is on, so the user cannot switch
  // lists through them under a running control.
  for (const wchar_t* name : {L"opt_ungrouped", L"opt_group_mode", L"padcode_tree", L"ungrouped_list"})
    if (ui::Control* c = FindControl(name)) c->SetEnabled(!on);
  // Set before the refresh below, because UpdateSyncTargets returns early as long as the store
  // says sync mode is off.
  DataManager::GetInstance().setSyncMode(on);
  syncTargetsDirty = true;
  if (on) {
    updateDeviceList(-1);
  } else if (!user_settings().pull_stream_mode) {
    FleetControlManager::GetInstance().clearControlledDevices();
  }
}

void MainForm::OnSyncState(bool on) {
  syncTargetsDirty = true;
  auto& store = DataManager::GetInstance();
  const bool pullStream = user_settings().pull_stream_mode;
  // Open sessions are copied in list order and used after the lock is released, as the loop below
  // changes the master and updates windows.
  std::vector<std::pair<std::string, std::shared_ptr<PadControl>>> open;
  {
    auto hold = store.lock();
    auto& sessions = store.sessionMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto s = sessions.find(code);
      if (s != sessions.end() && s->second && s->second->isOpenInWindow()) open.emplace_back(code, s->second);
    }
  }
  for (auto& [code, session] : open) {
    // The master code is read anew on each turn: once a phone has been made master, the phones
    // after it are not chosen. With none set, the first open phone in list order is picked.
    if (on && store.isSyncMode() && store.getSyncMasterCode().empty()) {
      if (!pullStream) FleetControlManager::GetInstance().setSyncMaster(code);
      else store.setSyncMasterCode(code);
    }
    // Runs for the open phones whether or not the master changed, so that window and tile also
    // drop their marks when sync goes off.
    if (PadForm* w = PadWindowOf(code)) w->updateMasterStatus();
    session->updateTileStatus();
  }
}
