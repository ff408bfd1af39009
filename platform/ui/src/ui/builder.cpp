#include "ui/builder.h"

#include <tinyxml2.h>

#include "ui/box.h"
#include "ui/button.h"
#include "ui/combo.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/progress.h"
#include "ui/rich_edit.h"
#include "ui/scroll_bar.h"
#include "ui/tab_box.h"
#include "ui/text_util.h"
#include "ui/tree_view.h"
#include "ui/window.h"

namespace ui {
namespace {

std::map<std::wstring, Builder::ClassFactory>& Table() {
  static auto* table = new std::map<std::wstring, Builder::ClassFactory>(Builder::KitClasses());
  return *table;
}

std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

std::map<std::wstring, Builder::ClassFactory> Builder::KitClasses() {
  return {
      {L"Box", [] { return new Box(); }},
      {L"HBox", [] { return new HBox(); }},
      {L"VBox", [] { return new VBox(); }},
      {L"TileBox", [] { return new TileBox(); }},
      {L"ChildBox", [] { return new ChildBox(); }},
      {L"Control", [] { return new Control(); }},
      {L"Label", [] { return new Label(); }},
      {L"LabelBox", [] { return new LabelBox(); }},
      {L"Button", [] { return new Button(); }},
      {L"ButtonBox", [] { return new ButtonBox(); }},
      {L"Option", [] { return new Option(); }},
      {L"OptionBox", [] { return new OptionBox(); }},
      {L"CheckBox", [] { return new CheckBox(); }},
      {L"CheckBoxBox", [] { return new CheckBoxBox(); }},
      {L"TabBox", [] { return new TabBox(); }},
      {L"Progress", [] { return new Progress(); }},
      {L"Slider", [] { return new Slider(); }},
      {L"ScrollBar", [] { return new ScrollBar(); }},
      {L"RichEdit", [] { return new RichEdit(); }},
      {L"ListBox", [] { return new ListBox(new Layout()); }},
      {L"VListBox", [] { return new ListBox(new VLayout()); }},
      {L"HListBox", [] { return new HListBox(); }},
      {L"TileListBox", [] { return new TileListBox(); }},
      {L"ListContainerElement", [] { return new ListContainerElement(); }},
      {L"VirtualListBox", [] { return new VirtualListBox(); }},
      {L"VirtualTileBox", [] { return new VirtualTileBox(); }},
      {L"CircleProgress", [] { return new CircleProgress(); }},
      {L"TreeView", [] { return new TreeView(); }},
      {L"TreeNode", [] { return new TreeNode(); }},
      {L"Combo", [] { return new Combo(); }},
  };
}

void Builder::SetClassTable(std::map<std::wstring, ClassFactory> table) { Table() = std::move(table); }

void Builder::RegisterClass(const std::wstring& name, ClassFactory factory) { Table()[name] = std::move(factory); }

Control* Builder::CreateByClass(const std::wstring& name) {
  auto it = Table().find(name);
  return it == Table().end() ? nullptr : it->second();
}

Control* Builder::MakeControl(const std::wstring& name, const CreateControlCallback& callback) {
  if (Control* c = CreateByClass(name)) return c;
  if (callback)
    if (Control* c = callback(name)) return c;
  return GlobalManager::CreateControl(name);
}

Control* Builder::Create(const std::wstring& xml_path, const CreateControlCallback& callback, Window* window,
                         Box* parent) {
  std::wstring full = GlobalManager::GetResFullPath(L"", xml_path);
  std::string text;
  if (!GlobalManager::ReadResource(full, &text)) {
    error_ = "cannot read layout " + WideToUtf8(full);
    return nullptr;
  }
  // Relative paths of the layout start from its folder under the theme.
  std::wstring res_path = FolderOf(xml_path);
  return CreateFromText(text, res_path, callback, window, parent);
}

tinyxml2::XMLElement* Builder::TopElement(tinyxml2::XMLDocument& doc, const std::string& xml,
                                          const std::wstring& res_path, Window* window) {
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
    error_ = std::string("layout is not well-formed XML: ") + doc.ErrorStr();
    return nullptr;
  }
  tinyxml2::XMLElement* top = doc.RootElement();
  if (!top) {
    error_ = "layout has no element";
    return nullptr;
  }
  if (std::string(top->Name()) == "Window") {
    if (window) {
      if (window->GetWindowResourcePath().empty()) window->SetWindowResourcePath(res_path);
      for (const tinyxml2::XMLAttribute* a = top->FirstAttribute(); a; a = a->Next())
        window->SetWindowAttribute(Utf8ToWide(a->Name()), Utf8ToWide(a->Value()));
    }
    top = top->FirstChildElement();
    // Class definitions inside the window are the file's own.
    while (top && std::string(top->Name()) == "Class") {
      GlobalManager::AddClass(Utf8ToWide(top->Attribute("name") ? top->Attribute("name") : ""),
                              Utf8ToWide(top->Attribute("value") ? top->Attribute("value") : ""));
      top = top->NextSiblingElement();
    }
    if (!top) {
      error_ = "window layout has no root control";
      return nullptr;
    }
  }
  return top;
}

Control* Builder::CreateFromText(const std::string& xml, const std::wstring& res_path,
                                 const CreateControlCallback& callback, Window* window, Box* parent) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* top = TopElement(doc, xml, res_path, window);
  if (!top) return nullptr;
  Control* root = Parse(top, callback, window, parent, res_path);
  if (!root) error_ = std::string("unknown layout class ") + top->Name();
  return root;
}

bool Builder::FillFromText(Box* box, const std::string& xml, const std::wstring& res_path,
                           const CreateControlCallback& callback) {
  if (!box) return false;
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* top = TopElement(doc, xml, res_path, box->GetWindow());
  if (!top) return false;
  if (dynamic_cast<TreeNode*>(box) && std::string(top->Name()) == "TreeNode")
    return Parse(top, callback, box->GetWindow(), box->GetParent(), res_path, box) != nullptr;
  Control* child = Parse(top, callback, box->GetWindow(), box, res_path);
  if (!child) {
    error_ = std::string("unknown layout class ") + top->Name();
    return false;
  }
  return box->Add(child);
}

Control* Builder::Parse(tinyxml2::XMLElement* element, const CreateControlCallback& callback, Window* window,
                        Box* parent, const std::wstring& res_path, Box* into) {
  Control* control = into;
  if (!control) {
    control = MakeControl(Utf8ToWide(element->Name()), callback);
    if (!control) return nullptr;
    // The window is known while attributes are applied (option groups, image paths).
    control->SetWindow(window, parent, false);
  }
  if (const char* cls = element->Attribute("class")) control->SetClass(Utf8ToWide(cls));
  for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
    if (std::string(a->Name()) == "class") continue;
    control->SetAttribute(Utf8ToWide(a->Name()), Utf8ToWide(a->Value()));
  }
  if (Box* box = dynamic_cast<Box*>(control)) {
    for (auto* child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
      if (Control* c = Parse(child, callback, window, box, res_path)) box->Add(c);
    }
  }
  return control;
}

}  // namespace ui
