// The window of one cloud phone (class "PadForm", window id = the phone's instance code, so at
// most one per phone): the phone's live video between a title bar, a side tool box and two
// optional bars (key positions, recording). The window does not own the phone's connection: it
// borrows the session object that the main window made for the phone's preview tile and hands it
// back when it closes.
//
// The window's concerns are separate objects, each made in InitWindow and owned here:
//   PadInput       keys, text, touches, shakes and their mirroring to sync targets (delayed batch)
//   PadQuality     quality and line menus, the delay box, the stream start in the window
//   PadRecorder    the operation recording and its bar
//   PadScreenshot  the service screenshot
//   PadKeyMapping  keys mapped to touch positions
// The window's own methods of the same names forward to them, so other windows (the clipboard
// board, the main window) only see PadForm.
//
// Threads: everything on the UI thread, except the session's notices (onConnected, onErrorCb,
// onScreenRotation, SetVideoDelayStatus, videoDisplay, windowHandle, getOrientation), which may
// arrive on any thread and only post work to the UI thread, bound to the window's weak flag.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "controls/window_ex.h"
#include "core/data_records.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_form_host.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/list_box.h"

class PadInput;
class PadQuality;
class PadRecorder;
class PadScreenshot;
class PadKeyMapping;
class PadFormParts;
struct ToolBarTool;

class PadForm : public nim_comp::WindowEx, public ui::TouchEventListener, public IPadWindow {
 public:
  static constexpr wchar_t kClassName[] = L"PadForm";
  static constexpr DWORD kStyle = 0xCE0000;

  // host: the main window (not owned, outlives the window). orientation: 1 portrait, 0 landscape.
  // recordOwner: the window that asked for a recording, normally null. Makes the phone's
  // windowEvent anew, not signalled.
  PadForm(IPadFormHost* host, std::shared_ptr<PadInfo> pad, int orientation, HWND recordOwner);
  ~PadForm() override;

  // ---- window base ----
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return windowId_; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"control_form.xml"; }
  void InitWindow() override;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  void OnFinalMessage(HWND hwnd) override;
  LRESULT OnCaptionDoubleClick(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // Esc closes the window, except in a hot-key box (the box's own key) and, while a recording
  // holds steps, only after the close question.
  void OnEsc(BOOL& handled) override;
  void OnWindowMaximized() override;
  void OnWindowRestored() override;
  // WM_CHAR: printable characters reach the phone as text (see the key rules in HandleMessage).
  LRESULT OnChar(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);

  // ---- getters ----
  std::shared_ptr<PadInfo> GetPadInfo() const { return pad_; }
  std::shared_ptr<PadControl> GetSession() const { return session_; }
  // The main window, null once it is destroyed.
  IPadFormHost* GetHost() const { return hostLife_.expired() ? nullptr : host_; }
  int GetOrientation() const { return orientation_; }
  bool IsLandscape() const { return orientation_ == 0; }
  ui::DuiVideoViewEx* GetVideoView() const { return videoView_; }
  std::wstring GetTitleText() const { return titleText_; }
  std::wstring GetDeviceName() const;
  int GetDeviceNumber() const;
  // The phone's codes as the window started with them (instance code, instanceId text).
  const std::string& InstanceCode() const { return code_; }
  const std::string& InstanceId() const { return instanceId_; }
  int PlatformType() const { return platformType_; }
  HWND GetRecordOwner() const { return recordOwner_; }
  // The window the naming dialog of a finished recording opens over: this one, or the record owner
  // while a failure closes this window (the dialog outlives it).
  HWND NamingDialogParent() const;
  // The window's weak flag, for tasks posted from other threads (taken in InitWindow).
  std::weak_ptr<nbase::WeakFlag> WindowFlag() const { return weak_; }
  bool IsClosedByMainWindow() const { return closedByMainWindow_; }
  // A control of the window's layout by name (the concerns find theirs through it).
  template <class T>
  T* Find(const wchar_t* name) const {
    return dynamic_cast<T*>(FindControl(name));
  }
  // Sends a message to the main window; 0 when there is none.
  LRESULT SendToHost(UINT msg, WPARAM wparam, LPARAM lparam) const;
  // The per-user integer setting through the main window.
  int GetHostSettingInt(const std::string& key, int def) const;
  void SetHostSettingInt(const std::string& key, int value) const;

  // ---- the concerns (made in InitWindow; null before) ----
  PadInput* Input() const { return input_.get(); }
  PadQuality* Quality() const { return quality_.get(); }
  PadRecorder* Recorder() const { return recorder_.get(); }
  PadScreenshot* Screenshot() const { return screenshot_.get(); }
  PadKeyMapping* KeyMapping() const { return keyMapping_.get(); }

  // ---- what other windows and the concerns call ----
  void SendKeyEvent(int action, int keyCode, int virtualKey);
  void SendInputText(const std::string& text);
  void SendTextToPhone(const std::string& text);
  void OnCopyToRemote(const std::vector<std::string>& lines);
  int GetQualityIndex();
  void SetQuality(int level, bool save);
  bool KeyPositionEvent(bool down, int virtualKey);
  void EnableIme(bool on);
  bool IsImeDetached() const { return savedIme_ != nullptr; }

  // ---- session notices (any thread) ----
  void onConnected() override;
  void onErrorCb(int code) override;
  void onScreenRotation(int rotation) override;
  void SetVideoDelayStatus(int ms) override;
  VideoFrameRender* videoDisplay() override;
  HWND windowHandle() override;
  int getOrientation() override { return orientation_; }
  // touches from the video view (UI thread)
  void OnTouchEvent(int action, int count, int* x, int* y, int* plainX, int* plainY, float* pressure) override;

  // ---- life cycle ----
  // The close request of the close button and the previous/next tools: asks first while delayed
  // sync work or a recording with steps is pending.
  void OnWindowClose();
  // The failure box for a session failure code (UI thread).
  void ShowErrorBox(int code);
  // The failure text of a code.
  static std::wstring ErrorText(int code);
  // True while delayed-sync work of this window or of its sync targets waits.
  bool HasPendingDelaySync();
  // owner: the recordings window to which the next recording is reported, shown by the recording
  // bar; null takes the bar back (a recording under way keeps it until it ends).
  void ShowExtraBar(HWND owner);
  // A recording ended (handed on, or empty): a bar taken back meanwhile goes now.
  void OnRecordingEnded();
  void SetDeviceTitle(const std::wstring& name, int number);

  // ---- tools and menus ----
  ui::Control* CreateToolControl(const ToolBarTool& tool, bool horizontal);
  void AttachToolEvent(ui::Control* control, int type);
  void RefreshRightTools();
  void ShowMoreMenu();
  void RunTool(int type);
  void onReboot();
  void onReset();
  void OpenBoard();
  void CopyDeviceNumber();
  void ShowKeyPositionBar(bool show);
  void updateMasterStatus();
  void SetSyncMaster(bool master);
  // The types shown in the right list now, in order (tests).
  std::vector<int> VisibleRightTools() const;
  // The types the "more" menu would list, in order (tests).
  std::vector<int> MoreMenuTools() const;

  // ---- sizes ----
  void SetOrientation(int orientation, bool forced);
  int GetToolBarHeight() const;
  int GetCollapsedToolWidth() const;
  void UpdateMinSize();
  void PlaceWindow();
  void SaveWindowPosition();
  void PlaceBatchStartWindow(HWND phone);
  void FoldToolBox(bool fold);
  // WM_SIZING: keeps the video's aspect in the proposed rectangle (changed in place).
  void OnSizing(WPARAM edge, RECT* rc);
  // The shadow widths (always 0: the kit draws no shadow).
  RECT ShadowCorner() const { return shadowCorner_; }

  // Openers that later areas register for the tools that open their windows; a tool whose opener
  // is not registered does nothing. Each gets the phone window. UI thread.
  enum class Opener { kUpload, kBoard, kModelChange, kRecordNaming };
  using OpenerFn = std::function<void(PadForm* form)>;
  static void SetOpener(Opener which, OpenerFn fn);
  static bool HasOpener(Opener which);

 private:
  void BindControls();
  void FillTopTools();
  void ReleaseSession();
  // Lets go of every key and touch the window holds (on its phone and, as they went, on the
  // followers) and hands a waiting delayed-sync batch on: before the window stops mirroring.
  void LetGoOfInput();
  // A key message; true when handled here (the kit does not hand it to the focused control).
  bool OnKey(UINT msg, WPARAM wparam);
  // A key of the window's own (no hot-key box's): key mapping, Ctrl+V, Esc as Back, the phone.
  bool ForwardKey(bool down, int virtualKey);
  // A key of the keyboard to the phone, noting which are down there.
  void SendPhoneKey(bool down, int code, int virtualKey);
  // Sends the release of every key still down on the phone (its release goes to another window,
  // or the window closes on it).
  void ReleasePhoneKeys();
  void RunOpener(Opener which);
  // A bar shown or hidden: the window grows or shrinks by its height, or, maximised, keeps the
  // work area and fits the video to what is left.
  void ResizeHeightBy(int delta);
  // The maximised window's video size for the bars shown now.
  void FitMaximizedVideo();
  // The main window's object and its native window both still exist.
  bool HostAlive() const;
  static std::wstring videoLevelName(int level);

  IPadFormHost* host_;
  std::weak_ptr<const void> hostLife_;  // host_ is called only while this holds
  std::shared_ptr<PadInfo> pad_;
  std::shared_ptr<PadControl> session_;
  std::string code_, instanceId_;
  std::wstring windowId_;
  int platformType_ = 1;
  int isAuthorized_ = 0;
  bool overSold_ = false;
  std::atomic<int> orientation_{1};
  HIMC savedIme_ = nullptr;
  std::weak_ptr<nbase::WeakFlag> weak_;  // taken on the UI thread in InitWindow

  ui::DuiVideoViewEx* videoView_ = nullptr;
  ui::ListBox* toolTop_ = nullptr;
  ui::ListBox* toolRight_ = nullptr;
  std::unordered_map<int, ui::Control*> toolControls_;
  ui::Control* boxTool_ = nullptr;
  ui::Control* boxKeypos_ = nullptr;
  ui::Control* boxRecord_ = nullptr;
  ui::Label* labelName_ = nullptr;
  ui::Label* labelId_ = nullptr;
  ui::Button* btnQuality_ = nullptr;
  ui::CheckBox* optMaster_ = nullptr;
  ui::CheckBox* btnTop_ = nullptr;
  int taskbarHeight_ = 0;
  RECT shadowCorner_{0, 0, 0, 0};
  std::wstring titleText_;
  bool closedByMainWindow_ = false;
  bool placed_ = false;
  bool released_ = false;
  std::map<int, int> phoneKeysDown_;  // virtual key → phone key code, sent down and not yet up
  std::set<int> phoneKeysLifted_;     // virtual keys released by ReleasePhoneKeys: their late key-up is not sent again
  std::map<int, bool> keyRoutes_;     // virtual keys held in this window → pressed into a hot-key box
  int mappedKeyHeld_ = 0;             // the key a mapping took as a touch, until it goes up: its characters are no text
  HWND recordOwner_ = nullptr;
  bool closingOnFailure_ = false;  // a failure box's answer ends the recording before the close
  HWND hwndAtInit_ = nullptr;
  std::shared_ptr<WindowEvent> event_;  // this window's open mark in the phone's record

  // What the parts need of the window; made first, so it goes after them.
  std::unique_ptr<PadFormParts> parts_;
  std::unique_ptr<PadInput> input_;
  std::unique_ptr<PadQuality> quality_;
  std::unique_ptr<PadRecorder> recorder_;
  std::shared_ptr<PadScreenshot> screenshot_;  // shared: a reply under way holds it (pad_screenshot.h)
  std::unique_ptr<PadKeyMapping> keyMapping_;
};

// Opens the phone's window, or brings its open one forward (what the main window's
// OpenPadWindow does). Refuses (null, nothing made) a phone without a listed record or without a
// session object in DataManager. The orientation comes from the "screenDirection" setting (0 the
// last one, 1 landscape, 2 portrait). recordOwner: the recording form that asked, else null.
PadForm* open_pad_window(IPadFormHost* host, const std::string& instanceCode, HWND recordOwner = nullptr);
// The orientation for a new phone window from the settings.
int pad_orientation_for_new_window();
