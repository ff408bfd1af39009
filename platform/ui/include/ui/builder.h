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
  const std::string& GetError() const { return error_; }

 private:
  Control* Parse(tinyxml2::XMLElement* element, const CreateControlCallback& callback, Window* window, Box* parent,
                 const std::wstring& res_path);
  Control* MakeControl(const std::wstring& name, const CreateControlCallback& callback);
  std::string error_;
};

}  // namespace ui
