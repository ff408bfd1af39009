// The proxy window "代理IP": the phones with the proxy bound or chosen for each ("设置代理") and the
// user's proxies ("代理管理"), both in virtual lists over the engine's tables; sequential matching,
// connect and disconnect of the ticked phones or of one row, the editor for a new or a listed
// proxy, deletes, and proxy lists imported from workbooks and text files or written as templates.
// The main window makes a new one for one phone or for its ticked phones, fake-modal over itself.
// And the editor "添加代理"/"修改代理", which checks what was typed before handing it back.
//
// UI thread only. Passwords are shown masked in the list and typed into a password field.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/proxy_engine.h"
#include "controls/window_ex.h"
#include "core/window_messages.h"
#include "ui/button.h"
#include "ui/list_box.h"

class ProxyForm;

// One phone of the device list.
class ProxyDeviceListItem : public ui::ListContainerElement {
 public:
  std::wstring GetType() const override { return L"ProxyDeviceListItem"; }
  void initControls(std::shared_ptr<batch::PadProxyInfo> record, ProxyForm* form);
  void updateItem();
  // Fills the drop-down with every proxy (done when it is opened).
  void expandChoices();
  // A proxy chosen in the row's drop-down: its values go into the phone record; nothing is sent.
  void onSelectProxy(int position);
  const std::shared_ptr<batch::PadProxyInfo>& record() const { return record_; }

 private:
  std::shared_ptr<batch::PadProxyInfo> record_;
  ProxyForm* form_ = nullptr;
  bool bound_ = false;
  bool filling_ = false;
  bool expanded_ = false;
};

// One proxy of the proxy list.
class ProxyIPListItem : public ui::ListContainerElement {
 public:
  std::wstring GetType() const override { return L"ProxyIPListItem"; }
  void initControls(std::shared_ptr<batch::ProxyIpInfo> record, ProxyForm* form);
  void updateItem();
  void onDelete();
  const std::shared_ptr<batch::ProxyIpInfo>& record() const { return record_; }

 private:
  std::shared_ptr<batch::ProxyIpInfo> record_;
  ProxyForm* form_ = nullptr;
  bool bound_ = false;
};

class ProxyForm : public nim_comp::WindowEx, public batch::IProxyEngineNotic {
 public:
  static constexpr wchar_t kClassName[] = L"ProxyForm";
  static constexpr int kMaxRows = 20;  // row controls a list keeps
  static constexpr char kInUseText[] = "【序号:%d, IP:%s】该代理IP已被%d台设备绑定，请断开后再删除！";
  static constexpr char kInUseBatchText[] = "【序号:%d, IP:%s】该代理IP已被%d台设备绑定，请全部断开后再删除！";
  static constexpr char kNoProxyEntry[] = "请先添加代理";
  // A listed proxy whose row came without a usable id: it cannot be named to the service.
  static constexpr char kNoIdText[] = "【序号:%d, IP:%s】该代理缺少服务端编号，无法修改或删除！";
  // A new proxy, or an edit, whose address and port another listed proxy has: the list keeps one
  // proxy per address and port.
  static constexpr char kListedText[] = "【序号:%d, IP:%s】该代理IP和端口已在列表中，请勿重复添加！";
  // What the connect buttons say when they have nothing to send.
  static constexpr char kChooseProxyText[] = "请先为该设备选择代理";
  static constexpr char kNothingToConnectText[] = "勾选的设备都没有选择代理，请先选择代理";
  static constexpr char kNothingToDisconnectText[] = "勾选的设备都没有连接代理";
  static constexpr char kAllBoundText[] = "勾选的设备都已连接代理";
  static constexpr char kNoRoomText[] = "没有可分配的代理，请添加代理或调大每个代理分配的设备数";

  // Makes the window for the phone (empty: the phones ticked in the main list), fake-modal over
  // owner when there is one. Null when it cannot be made.
  static ProxyForm* Open(HWND owner, const std::string& instanceCode, batch::BindPool* pool = nullptr);

  ProxyForm(std::string instanceCode, batch::BindPool* pool);
  ~ProxyForm() override;
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"proxy_form.xml"; }
  ui::Control* CreateControl(const std::wstring& class_name) override;
  void InitWindow() override;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

  // The engine's notices.
  void onProxyBusy(bool shown) override { ShowLoading(shown); }
  void onDevicesRead() override;
  void onProxiesRead() override;
  void onProxyRefused(const std::string& text) override { showMessage(text); }

  // Summaries with an optional tick for every row.
  void updateDeviceSelection(std::optional<bool> setAll = std::nullopt);
  void updateIpSelection(std::optional<bool> setAll = std::nullopt);
  // The three batch buttons and a row's 连接; each says so when it has nothing to send.
  void assignSequentially();
  void connectTicked(bool connect);
  void connectOne(const batch::PadProxyInfo& phone);
  void batchDeleteIpRecord();
  void onProxyAdded(const batch::ProxyIpInfo& record);
  void showAddProxy();
  void showEditProxy(const batch::ProxyIpInfo& record);
  void showMessage(const std::string& text);

  // Import and templates.
  void chooseImportFile();
  // Reads the chosen list off the UI thread, then asks before anything is stored.
  void OnFileSelectCallback(int ok, const std::wstring& path);
  void showTemplateMenu();
  void saveTemplate(bool excel);
  void writeTemplate(bool ok, const std::wstring& path);

  batch::ProxyEngine& engine() { return *engine_; }
  int ipAssignNum() const { return ipAssignNum_; }
  // The text of the last message or question shown over the window.
  const std::wstring& lastMessage() const { return lastMessage_; }
  ui::VirtualListBox* deviceList() const { return deviceList_; }
  ui::VirtualListBox* ipList() const { return ipList_; }

 private:
  // The two lists' row providers.
  class DeviceRows : public ui::VirtualListInterface {
   public:
    explicit DeviceRows(ProxyForm* form) : form_(form) {}
    ui::Control* CreateElement() override;
    void FillElement(ui::Control* control, int index) override;
    int GetElementCount() override;

   private:
    ProxyForm* form_;
  };
  class IpRows : public ui::VirtualListInterface {
   public:
    explicit IpRows(ProxyForm* form) : form_(form) {}
    ui::Control* CreateElement() override;
    void FillElement(ui::Control* control, int index) override;
    int GetElementCount() override;

   private:
    ProxyForm* form_;
  };

  void onAssignNumChanged();
  // The import's file was read: refused with its message, or the question.
  void onImportRead(const std::string& refusal, const std::shared_ptr<batch::ImportResult>& result);
  void refreshList(ui::VirtualListBox* list);

  std::string instanceCode_;
  std::unique_ptr<batch::ProxyEngine> engine_;
  batch::BindPool* pool_;
  DeviceRows deviceRows_{this};
  IpRows ipRows_{this};
  int ipAssignNum_ = 1;
  std::wstring lastMessage_;
  ui::VirtualListBox* deviceList_ = nullptr;
  ui::VirtualListBox* ipList_ = nullptr;
  ui::CheckBox* selectAll_ = nullptr;
  ui::CheckBox* selectAllIp_ = nullptr;
};

class AddProxyForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"AddProxyForm";
  static AddProxyForm* Open(ProxyForm* owner, const batch::ProxyIpInfo& record);

  AddProxyForm(HWND owner, const batch::ProxyIpInfo& record) : owner_(owner), record_(record) {}
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"proxy_add_form.xml"; }
  void InitWindow() override;
  // Reads the fields; a value that fails the check keeps the editor open with its message.
  void OnOk();
  const batch::ProxyIpInfo& record() const { return record_; }
  const std::wstring& lastMessage() const { return lastMessage_; }

 private:
  HWND owner_;
  std::wstring lastMessage_;
  batch::ProxyIpInfo record_;
};
