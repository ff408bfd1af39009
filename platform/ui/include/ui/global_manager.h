#pragma once
// Process-wide kit state: the resource root (theme folder or zipped theme), the theme's global
// definitions (global.xml: colours, fonts, classes), the language table, the program's control
// factory and the window backend. UI thread.
//
// Paths: the resource root holds the theme folder and the language folder. A layout's images and
// child layouts are looked up first beside the layout (in its folder under the theme), then from
// the theme folder; absolute paths are used as they stand. Paths never leave the theme folder
// through "..".

#include <functional>
#include <map>
#include <string>

#include "ui/control.h"
#include "ui/ui_export.h"

namespace ui {

class Box;
class Window;

using CreateControlCallback = std::function<Control*(const std::wstring&)>;

enum class BackendType {
  kAuto,      // GTK on X11 when a display can be opened, else headless
  kHeadless,  // off-screen windows, injected input
  kNative,    // GTK on X11 only
};

class UI_EXPORT GlobalManager {
 public:
  // Starts the kit: the resource root (e.g. "res/"), the program's control factory, and the theme
  // and language folders under the root. Reads global.xml and the language table. Starts the
  // backend chosen by SetBackend (or the UI_BACKEND environment variable: "headless" or "gtk").
  static void Startup(const std::wstring& resource_path, const CreateControlCallback& callback, bool adapt_dpi,
                      const std::wstring& theme = L"themes\\default", const std::wstring& language = L"lang\\zh_CN");
  // Frees images, fonts, classes, colours, the language table and closes the theme archive.
  static void Shutdown();
  static void SetBackend(BackendType type);
  static bool IsHeadless();
  // Opens the zipped theme (entries relative to the resource root). False when it cannot be
  // opened or a password is given (encrypted archives are not supported).
  static bool OpenResZip(const std::wstring& path, const std::string& password);
  // Whether resources come from a zipped theme.
  static bool IsUseZip();
  static void SetDisableTransparent(bool disable) { disable_transparent_ = disable; }
  static bool IsDisableTransparent() { return disable_transparent_; }

  static std::wstring GetResourceRoot();  // ends with '/'
  static std::wstring GetResourcePath();  // the theme folder, ends with '/'
  static std::wstring GetLanguagePath();  // ends with '/'
  // The full path of a resource named in a layout whose own folder is `window_res_path` (relative
  // to the theme folder).
  static std::wstring GetResFullPath(const std::wstring& window_res_path, const std::wstring& res_path);
  static bool ReadResource(const std::wstring& full_path, std::string* bytes);

  static void AddClass(const std::wstring& name, const std::wstring& attrs);
  static std::wstring GetClassAttributes(const std::wstring& name);
  static void AddTextColor(const std::wstring& name, uint32_t argb);
  // 0 when the name is unknown.
  static uint32_t GetTextColor(const std::wstring& name);
  static bool LoadGlobalResource();  // global.xml of the theme folder

  // The program's factory for layout classes the class table and the window do not know.
  static Control* CreateControl(const std::wstring& class_name);
  // Builds the layout file and adds its top control as the last child of `box`.
  static bool FillBox(Box* box, const std::wstring& xml_path, const CreateControlCallback& callback = nullptr);
  // The same, with the file read and parsed once per process and then built as it was (a layout
  // built again and again, such as a loading overlay or a list row). FillBox parses once too, but
  // reads a rewritten file again (Builder::SetFileCheckInterval).
  static bool FillBoxWithCache(Box* box, const std::wstring& xml_path, const CreateControlCallback& callback = nullptr);

 private:
  static inline bool disable_transparent_ = false;
};

// The language table: "lang/zh_CN/gdstrings.ini", lines "ID=text" ([sections] and ';' or '#'
// comment lines ignored).
class UI_EXPORT MutiLanguage {
 public:
  static MutiLanguage* GetInstance();
  bool LoadStringTable(const std::wstring& path);
  bool LoadStringTableText(const std::string& text);
  // The text of an id, or the empty text when the id is unknown.
  std::wstring GetStringViaID(const std::wstring& id) const;
  void Clear() { table_.clear(); }

 private:
  std::map<std::wstring, std::wstring> table_;
};

}  // namespace ui
