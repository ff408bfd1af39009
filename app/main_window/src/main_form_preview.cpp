// The preview grid: tiles and session objects after each phone-list load, and the page layouts that
// show a page's tiles and start, resume, pause or stop the phones' streams in batches on worker
// threads (never on the UI thread).
#include <cstdio>
#include <set>
#include <unordered_set>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/fleet_control_manager.h"
#include "core/main_thread.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "controls/msg_box.h"
#include "main_window/frame_rules.h"
#include "main_window/item.h"
#include "main_window/list_clock.h"
#include "main_window/main_form.h"
#include "main_window/preview_jobs.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_control_ic.h"
#include "phone_window/pad_form.h"
#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/timer_manager.h"

// Turns the stored phone list into hidden tiles with one session object each, then works out which
// of them a page shows and which streams must change. rebuildPreviewGrid has to run first: it sets
// gridReady, without which updateDeviceList returns at once, and creates the sessions and tiles
// that the layout looks up. HasDelayTaskHint stands before a layout and can refuse or postpone it.
// updateDeviceList copies what it needs under the store's lock, changes the tiles after letting it
// go, and hands the stream changes to one background job, with layoutRunning holding back further
// layouts meanwhile.
void MainForm::rebuildPreviewGrid(bool offerFreePhone) {
  gridReady = true;
  ShowLoading(false);
  auto& store = DataManager::GetInstance();
  // The listed phones with their records and session objects, read in one pass under the lock.
  struct Listed {
    std::string code;
    std::shared_ptr<PadInfo> pad;
    std::shared_ptr<PadControl> session;
    int backend = 1;
    std::string name, number;
  };
  std::vector<Listed> listed;
  size_t listedCodes = 0;
  {
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    auto& sessions = store.sessionMap(hold);
    const auto& codes = store.padCodeList(hold);
    listedCodes = codes.size();
    listed.reserve(codes.size());
    for (const std::string& code : codes) {
      auto p = pads.find(code);
      if (p == pads.end() || !p->second) continue;
      auto s = sessions.find(code);
      const PadInfo& pad = *p->second;
      listed.push_back({code, p->second, s == sessions.end() ? nullptr : s->second, pad.supplierType, pad.instanceName,
                        pad.instanceId});
    }
  }
  // Tests the length of the code list, not of the copied phones: codes whose records are missing
  // still count as phones, so they keep the free-phone offer hidden.
  ShowFreeReceive(offerFreePhone && listedCodes == 0);
  const UserSettings st = user_settings();
  const main_window::TileSize t = main_window::tile_size(st.view_scale, st.view_direction);
  // An open phone window shows its phone's current name and number (looked for while any is open).
  auto* windows = nim_comp::WindowsManager::GetInstance();
  const bool phoneWindows = !windows->GetWindowsByClassName(PadForm::kClassName).empty();
  for (Listed& ph : listed) {
    // A reference into the copied entry, so a session created below also serves the tile code
    // further down.
    std::shared_ptr<PadControl>& session = ph.session;
    if (!session) {
      session = ph.backend == 2 ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(ph.pad))
                                : std::make_shared<PadControl>(ph.pad);
      // Stored so that the next rebuild reuses this session and updateDeviceList, which skips
      // phones without one, can find it.
      store.setSession(ph.code, session);
    }
    // A phone that already has a tile only gets a new title; its size, visibility and stream are
    // left to the layout.
    if (auto* tile = dynamic_cast<Item*>(session->getItem())) {
      tile->showListedTitle(ph.name + "(" + ph.number + ")");
    } else if (tileList) {
      auto* item = new Item(ph.pad);
      // The tile is not in the grid yet when filling fails, so it is deleted here by hand. The
      // session stays stored without a tile.
      if (!ui::GlobalManager::FillBoxWithCache(item, L"testApp2/control_item.xml", create_program_control)) {
        delete item;
        continue;
      }
      item->SetName(utf8_to_wide(ph.code));
      item->SetDataID(utf8_to_wide(ph.code));
      // Starts hidden; updateDeviceList shows it once its phone falls on the current page.
      item->SetVisible(false);
      item->resizeTile(t.width, t.height, st.view_scale);
      item->initsubControls();
      item->setScreenRotation(st.view_direction);
      tileList->Add(item);
      // Ties tile and session together. A session whose getItem gives no Item would get a second
      // tile at the next rebuild.
      item->attachSession(session);
      session->setOrientation(st.view_direction);
    }
    if (phoneWindows)
      if (auto* form = dynamic_cast<PadForm*>(windows->GetWindow(PadForm::kClassName, utf8_to_wide(ph.code))))
        form->SetDeviceTitle(utf8_to_wide(ph.name), atoi(ph.number.c_str()));
  }
  fprintf(stdout, "main window: %zu phones listed\n", listedCodes);
  fflush(stdout);
}

// Uses the perPage of the last layout, so the answer can change when the window or the tile size
// does.
int MainForm::PageOfIndex(int index) const { return main_window::page_of_index(index, perPage); }

void MainForm::HasDelayTaskHint(int page, int delayMs) {
  const UserSettings st = user_settings();
  if (st.enable_sync_delay && st.sync_delay_time > 0) {
    auto& store = DataManager::GetInstance();
    // Sessions are collected under the lock and examined after it is released, so the message box
    // below never opens while the store is locked.
    std::vector<std::shared_ptr<PadControl>> ticked;
    {
      auto hold = store.lock();
      auto& pads = store.padMap(hold);
      auto& sessions = store.sessionMap(hold);
      for (const auto& code : store.padCodeList(hold)) {
        auto p = pads.find(code);
        auto s = sessions.find(code);
        if (p == pads.end() || !p->second || !p->second->listTicked || s == sessions.end() || !s->second) continue;
        ticked.push_back(s->second);
      }
    }
    for (const auto& s : ticked) {
      auto* tile = dynamic_cast<ui::Control*>(s->getItem());
      // Only a ticked phone whose tile is visible holds the layout back. The first one found shows
      // the message and returns, so the requested page is not laid out at all.
      if (tile && tile->IsVisible() && s->hasDelaySync()) {
        shownMessages_.push_back(L"有延时同步任务未完成，请稍等...");
        nim_comp::ShowMsgBox(GetHWND(), nullptr, L"有延时同步任务未完成，请稍等...", false, L"系统提示", false, L"确定",
                             false, L"", false);
        return;
      }
    }
  }
  if (delayMs < 1) {
    updateDeviceList(page);
    return;
  }
  // Runs once. The timer hangs on layoutDelayFlag, so cancelling that flag drops a layout that is
  // still waiting.
  ui::TimerManager::GetInstance()->AddCancelableTimer(
      layoutDelayFlag.GetWeakFlag(), [this, page] { updateDeviceList(page); }, static_cast<uint32_t>(delayMs), 1);
}

void MainForm::updateDeviceList(int page) {
  // One layout at a time: its workers report through WM_MAINFORM_PREVIEW_DONE. The grid's own flag,
  // not the overlay, which other steps show and hide too.
  if (!gridReady || !tileList) return;
  // Requests made during a layout fold into one. Page -1 means "stay on the current page" and
  // never replaces a page already waiting: 3 followed by -1 leaves 3, while -1 followed by 2
  // leaves 2.
  if (layoutRunning) {
    // Not dropped: the grid would keep showing a page the lists no longer have.
    if (!layoutPending_ || page != -1) pendingPage_ = page;
    layoutPending_ = true;
    return;
  }
  syncTargetsDirty = true;
  if (page != -1) currentPage = page;
  const UserSettings st = user_settings();
  const main_window::TileSize t = main_window::tile_size(st.view_scale, st.view_direction);
  auto& store = DataManager::GetInstance();
  std::vector<std::string> checked = store.checkedPads();
  const ui::UiRect rc = tileList->GetPos();
  const ui::UiRect pad = tileList->GetLayout()->GetPadding();
  // The page asked for goes in as currentPage, and the page to use comes back in l.page, which
  // replaces it below.
  const main_window::PageLayout l =
      main_window::page_layout(rc.GetWidth() - pad.left - pad.right, rc.GetHeight() - pad.top - pad.bottom, t,
                               static_cast<int>(checked.size()), currentPage);
  pageCount = l.pageCount;
  perPage = l.perPage;
  if (l.page < 0) return;
  currentPage = l.page;
  // The job gets both this number and the shared counter, so a difference between the two shows
  // that a newer layout has begun.
  const uint64_t generation = ++*layoutGeneration_;
  previewGeneration = generation;
  ShowLoading(true);
  // Two ints of at most 11 characters, a slash and the terminator need 24 places, so 32 are
  // enough.
  wchar_t text[32];
  if (pageCount > 0) swprintf(text, 32, L"%d/%d", currentPage + 1, pageCount);
  else swprintf(text, 32, L"0/0");
  if (auto* label = NamedAs<ui::Label>(L"label_page_code")) label->SetText(text);
  // The grid's cells: set (and the grid laid out again) only when they change.
  auto* tiles = dynamic_cast<ui::TileLayout*>(tileList->GetLayout());
  if (!tiles || tiles->GetItemSize().cx != t.width || tiles->GetItemSize().cy != t.height)
    tileList->SetAttribute(L"itemsize", std::to_wstring(t.width) + L"," + std::to_wstring(t.height));
  if (!tiles || tiles->GetColumns() != l.columns) tileList->SetAttribute(L"columns", std::to_wstring(l.columns));
  if (!tiles || tiles->GetChildMargin() != t.gap) tileList->SetAttribute(L"childmargin", std::to_wstring(t.gap));

  shownPageCodes.clear();
  // Pages count from 0. With 6 tiles a page and 10 checked phones, page 1 covers indexes 6 to 9,
  // so the last page may be partly filled.
  for (int i = currentPage * l.perPage; i < (currentPage + 1) * l.perPage && i < static_cast<int>(checked.size()); ++i)
    shownPageCodes.insert(checked[static_cast<size_t>(i)]);

  struct Phone {
    std::string code;
    std::shared_ptr<PadControl> session;
    // Two separate marks: inPreview means the phone is among the checked pads, ticked comes from
    // listTicked in its record.
    bool inPreview, ticked;
    int backend;
  };
  std::vector<Phone> phones;
  {
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    auto& sessions = store.sessionMap(hold);
    auto& checkedMap = store.checkedPadMap(hold);
    for (const auto& code : store.padCodeList(hold)) {
      auto p = pads.find(code);
      auto s = sessions.find(code);
      if (p == pads.end() || !p->second || s == sessions.end() || !s->second) continue;
      phones.push_back({code, s->second, checkedMap.count(code) != 0, p->second->listTicked, p->second->supplierType});
    }
  }
  // The grid shows its tiles in the list's order. Tiles are appended as phones arrive, so a re-sort
  // (or a reload that sorts the list) would leave them in their old places: they are moved to match
  // (in order already, nothing moves).
  size_t place = 0;
  for (const Phone& ph : phones) {
    auto* tile = dynamic_cast<ui::Control*>(ph.session->getItem());
    if (!tile) continue;
    // When a tile cannot be moved, place does not advance and the next phone takes that position.
    // Tiles A, C, B for the list A, B, C need one move: B goes to 1, which leaves C at 2.
    if (tileList->GetItemAt(place) != tile && !tileList->SetItemIndex(tile, place)) continue;
    ++place;
  }
  std::vector<std::vector<PreviewSwitchEntry>> batches;
  // Fills the last batch before opening another, keeping list order: with a batch size of 4, ten
  // entries would make batches of 4, 4 and 2.
  auto queue = [&batches](PreviewSwitchEntry e) {
    if (batches.empty() || batches.back().size() >= main_window::kPreviewBatch) batches.emplace_back();
    batches.back().push_back(std::move(e));
  };
  std::unordered_set<std::string> fleet;
  int kept = 0;
  for (const Phone& ph : phones) {
    auto* tile = dynamic_cast<Item*>(ph.session->getItem());
    if (!tile) continue;
    const bool onPage = shownPageCodes.count(ph.code) != 0;
    // For backend 1 outside pull-stream mode only phones on the page are kept; otherwise every
    // checked phone is, on the page or not.
    const bool keep = (!st.pull_stream_mode && ph.backend == 1) ? onPage : ph.inPreview;
    if (!st.pull_stream_mode && ph.ticked && ph.backend == 1 && !ph.session->hasDelaySync()) {
      // With sync_page_device the controlled phones are the ticked ones on this page, without it
      // the ticked ones among all checked phones.
      if ((!st.sync_page_device && ph.inPreview) || (st.sync_page_device && onPage)) fleet.insert(ph.code);
    }
    // The whole page is counted in advance, and kept holds the hide entries queued so far, so
    // phones earlier in the list use up the room first. With a limit of 10 and a page of 6, this
    // holds while kept is 0 to 4.
    const bool withinLimit = kept + static_cast<int>(shownPageCodes.size()) <= main_window::kBackgroundLimit;
    const main_window::PreviewQueue q = main_window::preview_action(
        onPage, tile->IsVisible(), keep, st.sync_page_device, withinLimit, ph.session->isStarted());
    if (q.action == main_window::PreviewAction::kShow) {
      // Size, orientation and device details are set while the tile is still hidden, so it appears
      // in its final form.
      ph.session->resizeTile(t.width, t.height, st.view_scale);
      ph.session->setOrientation(st.view_direction);
      tile->updateDeviceInfo();
      tile->SetVisible(true);
      queue({ph.session, true, false, keep});
      if (groupRenewReminder.instanceCode == ph.code) {
        // Kind 2 sends the seconds left now, not those at the time of the check: 600 seconds
        // checked 90,000 ms ago gives 510.
        if (groupRenewReminder.reminderKind == 1) ShowExpireTips(true);
        else if (groupRenewReminder.reminderKind == 2)
          ::SendMessage(GetHWND(), WM_MAINFORM_SHOW_COUNTDOWN,
                        static_cast<WPARAM>(groupRenewReminder.groupRenewActivityTime -
                                            (main_window::list_now_ms() - groupRenewReminder.checkedAtMs) / 1000),
                        0);
      }
    } else if (q.action == main_window::PreviewAction::kHide) {
      // The hide action can also come for a tile that is already hidden; its entry is queued and
      // counted all the same.
      if (tile->IsVisible()) {
        tile->SetVisible(false);
        if (groupRenewReminder.reminderKind == 1 && groupRenewReminder.instanceCode == ph.code) ShowExpireTips(false);
      }
      ++kept;
      queue({ph.session, false, true, keep});
    }
  }
  if (!batches.empty()) {
    // Set before the job is posted, so a layout requested from here on is kept as pending.
    layoutRunning = true;
    PreviewJob job;
    job.batches = std::move(batches);
    job.generation = generation;
    job.generationCounter = layoutGeneration_;
    job.syncPageDevice = st.sync_page_device;
    job.ops = previewOps;
    const HWND hwnd = GetHWND();
    // Captures the window handle, not the form. SendMessage makes the worker wait until the UI
    // thread has handled the message.
    job.done = [hwnd] { ::SendMessage(hwnd, WM_MAINFORM_PREVIEW_DONE, 0, 0); };
    // A job that never ran would never report back, and layoutRunning would go on blocking
    // layouts, so a refused post gets a thread of its own.
    if (!nbase::ThreadManager::PostTask(THREAD_MISC, [job] { run_preview_job(job); }))
      start_detached_thread([job] { run_preview_job(job); });
  } else if (layoutGeneration_->load() == generation) {
    ShowLoading(false);
  }
  // Passes the complete set, even when no tile changed or the set is empty, because ticks and
  // settings can alter it without any stream being switched.
  if (!st.pull_stream_mode && DataManager::GetInstance().isSyncMode())
    FleetControlManager::GetInstance().updateControlledDevices(fleet);
}
