#pragma once
// Builds control trees from XML layout files. A layout's element names are layout classes: the
// class table (data, filled by the program; KitClasses() gives the kit's own) is asked first, then
// the caller's callback (the window's hook), then the program's factory of GlobalManager; an
// element nobody knows is skipped with its children. Attributes are applied in file order after
// the "class" attribute's list from global.xml.
//
// A layout file is parsed once and kept parsed (per full path, for the life of the kit): building
// it again, as a list does for each of its rows, only makes controls. A file rewritten on disk
// (another size or modification time) is parsed anew.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui/global_manager.h"

namespace ui {

class Box;
class Window;
struct LayoutNode;
struct ParsedLayout;

class UI_EXPORT Builder {
 public:
  using ClassFactory = std::function<Control*()>;

  // The kit's classes: Box, HBox, VBox, TileBox, ChildBox, Control, Label, LabelBox, Button,
  // ButtonBox, Option, OptionBox, CheckBox, CheckBoxBox, TabBox, Progress, Slider, ScrollBar.
  static std::map<std::wstring, ClassFactory> KitClasses();
  // The table the builder uses (the kit's classes until the program sets its own).
  static void SetClassTable(std::map<std::wstring, ClassFactory> table);
  static void RegisterClass(const std::wstring& name, ClassFactory factory);
  static Control* CreateByClass(const std::wstring& name);

  // Builds a layout file (a path relative to the theme folder, or absolute). When the top element
  // is "Window", its attributes go to `window` and its first child is the root. Null on failure.
  // A file parsed before is built from its parsed copy (looked at as FillFromFile's `check_file`).
  Control* Create(const std::wstring& xml_path, const CreateControlCallback& callback = nullptr,
                  Window* window = nullptr, Box* parent = nullptr);
  Control* CreateFromText(const std::string& xml, const std::wstring& res_path,
                          const CreateControlCallback& callback = nullptr, Window* window = nullptr,
                          Box* parent = nullptr);
  // Fills `box` from a layout: its top control becomes the box's last child, except that a tree
  // node filled from a layout whose top element is a "TreeNode" takes that element's attributes
  // and children itself (rows made by code from a row layout). Nested "TreeNode" elements are
  // child nodes of the node around them.
  bool FillFromText(Box* box, const std::string& xml, const std::wstring& res_path,
                    const CreateControlCallback& callback = nullptr);
  // FillFromText with a layout file (a path relative to the theme folder, or absolute). With
  // `check_file` false a file parsed before is built as it was then, without looking at the disk;
  // with it true the file is looked at again (a rewritten file is parsed anew), at most once per
  // SetFileCheckInterval.
  bool FillFromFile(Box* box, const std::wstring& xml_path, const CreateControlCallback& callback = nullptr,
                    bool check_file = true);
  const std::string& GetError() const { return error_; }
  // An element <Include source="folder/file.xml" .../> stands for the top control of that layout
  // file (relative to the theme folder), built in its place; its other attributes are applied to
  // that control after the file's own. Includes nest at most this deep.
  static constexpr int kMaxIncludeDepth = 8;

  // How many layout texts were parsed since the kit started (files built again from the cache
  // are not parsed again).
  static size_t GetParseCount();
  // Forgets the parsed files (the kit's shutdown).
  static void ClearLayoutCache();
  // How long a parsed file is built as it was before its size and time are looked at again (1000
  // ms unless set; 0: at every build). Rows made one after another from one file then cost no
  // look at the disk each, and a file rewritten while the program runs shows within the interval.
  static void SetFileCheckInterval(int milliseconds);
  static int GetFileCheckInterval();

 private:
  // The parsed file, from the cache or read and parsed now; null (error_ set) when it cannot be.
  std::shared_ptr<const ParsedLayout> Load(const std::wstring& xml_path, bool check_file);
  // The layout's top control (a "Window"'s first control; its attributes go to `window`).
  const LayoutNode* TopNode(const ParsedLayout& layout, const std::wstring& res_path, Window* window);
  Control* Build(const ParsedLayout& layout, const std::wstring& res_path, const CreateControlCallback& callback,
                 Window* window, Box* parent);
  bool Fill(Box* box, const ParsedLayout& layout, const std::wstring& res_path, const CreateControlCallback& callback);
  // `into`: an existing box takes the element's attributes and children instead of a new control.
  Control* Parse(const LayoutNode& node, const CreateControlCallback& callback, Window* window, Box* parent,
                 const std::wstring& res_path, Box* into = nullptr);
  Control* MakeControl(const std::wstring& name, const CreateControlCallback& callback);
  Control* ParseInclude(const LayoutNode& node, const CreateControlCallback& callback, Window* window, Box* parent);
  std::string error_;
};

}  // namespace ui
