#pragma once
// Builds control trees from XML layout files. A layout's element names are layout classes: the
// class table (data, filled by the program; KitClasses() gives the kit's own) is asked first, then
// the caller's callback (the window's hook), then the program's factory of GlobalManager; an
// element nobody knows is skipped with its children. Attributes are applied in file order after
// the "class" attribute's list from global.xml.

#include <functional>
#include <map>
#include <string>

#include "ui/global_manager.h"

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

namespace ui {

class Box;
class Window;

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
  const std::string& GetError() const { return error_; }

 private:
  // The top element of a layout (a "Window"'s first control; its attributes go to `window`).
  tinyxml2::XMLElement* TopElement(tinyxml2::XMLDocument& doc, const std::string& xml, const std::wstring& res_path,
                                   Window* window);
  // `into`: an existing box takes the element's attributes and children instead of a new control.
  Control* Parse(tinyxml2::XMLElement* element, const CreateControlCallback& callback, Window* window, Box* parent,
                 const std::wstring& res_path, Box* into = nullptr);
  Control* MakeControl(const std::wstring& name, const CreateControlCallback& callback);
  std::string error_;
};

}  // namespace ui
