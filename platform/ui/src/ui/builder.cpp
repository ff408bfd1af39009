/*
 * Turns layout XML into trees of controls. Text is first parsed into a ParsedLayout of plain
 * strings; for layouts read from files that result is kept in a process-wide cache and shared, so
 * one parse can build many trees. TopNode then applies the window's attributes and registers
 * classes, and Parse walks the nodes, making a control for each known name, setting its attributes
 * and adding its children. Failures come back as null or false, with a text in error_. A failed
 * Include deeper in a tree also writes error_ while the build goes on, so the return value decides
 * success.
 */
#include "ui/builder.h"

#include <sys/stat.h>
#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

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

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;
namespace {

// Filled from KitClasses on first use and never deleted, so lookups still work while other statics
// are being destroyed at exit.
std::map<std::wstring, Builder::ClassFactory>& Table() {
  static auto* table = new std::map<std::wstring, Builder::ClassFactory>(Builder::KitClasses());
  return *table;
}

// The separator stays on the result: "pages/main.xml" gives "pages/", and a bare "main.xml" gives
// an empty folder.
std::wstring FolderOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"/\\");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

// Returns a new map on each call, so a caller may add or drop entries before handing it to
// SetClassTable. ListBox and VListBox make the same class and differ only in the layout passed in.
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

// Replaces the whole table, the kit's own classes included; start from KitClasses() to keep them.
void Builder::SetClassTable(std::map<std::wstring, ClassFactory> table) { Table() = std::move(table); }

// A name already in the table gets the new factory, which is how a kit class can be replaced.
void Builder::RegisterClass(const std::wstring& name, ClassFactory factory) { Table()[name] = std::move(factory); }

// Looks up with find because operator[] would insert an empty factory for an unknown name, and
// calling that throws.
Control* Builder::CreateByClass(const std::wstring& name) {
  auto it = Table().find(name);
  return it == Table().end() ? nullptr : it->second();
}

// The class table is asked first, then the caller's callback, then GlobalManager, so a registered
// name hides the same name in the callback. A source that returns null passes the question on.
Control* Builder::MakeControl(const std::wstring& name, const CreateControlCallback& callback) {
  if (Control* c = CreateByClass(name)) return c;
  if (callback)
    if (Control* c = callback(name)) return c;
  return GlobalManager::CreateControl(name);
}

// A layout as parsed: element names and attribute texts already wide, in file order.
struct LayoutNode {
  std::wstring name;
  std::wstring cls;  // the "class" attribute, applied before the others
  std::vector<std::pair<std::wstring, std::wstring>> attrs;
  std::vector<LayoutNode> children;
};

// The parsed form holds no pointers into the XML document. When error is not empty, top has not
// been read and must not be built from; TopNode checks this.
struct ParsedLayout {
  std::string error;  // not well-formed, or no element
  bool window = false;
  std::vector<std::pair<std::wstring, std::wstring>> window_attrs;
  std::vector<std::pair<std::wstring, std::wstring>> classes;  // "Class" elements of a window layout
  bool has_top = false;
  LayoutNode top;
};

namespace {

// Copies names and values into the node's own strings, as the tinyxml2 document dies at the end of
// ParseText.
void ReadNode(const tinyxml2::XMLElement* e, LayoutNode* node) {
  node->name = Utf8ToWide(e->Name());
  for (const tinyxml2::XMLAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
    if (std::string(a->Name()) == "class") node->cls = Utf8ToWide(a->Value());
    else node->attrs.emplace_back(Utf8ToWide(a->Name()), Utf8ToWide(a->Value()));
  }
  for (auto* child = e->FirstChildElement(); child; child = child->NextSiblingElement()) {
    // The pointer to back() stays valid during the recursive call, since that call grows the
    // child's own vector and not this one.
    node->children.emplace_back();
    ReadNode(child, &node->children.back());
  }
}

// Counts real parses; a layout served from the cache does not raise it.
std::atomic<size_t> g_parses{0};

// Returns an object even for bad text and reports the problem in its error field, so callers can
// dereference the result at once.
std::shared_ptr<ParsedLayout> ParseText(const std::string& xml) {
  ++g_parses;
  auto out = std::make_shared<ParsedLayout>();
  tinyxml2::XMLDocument doc;
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
    out->error = std::string("layout is not well-formed XML: ") + doc.ErrorStr();
    return out;
  }
  const tinyxml2::XMLElement* top = doc.RootElement();
  // Text holding only a comment, for example, parses without error and still has no root element.
  if (!top) {
    out->error = "layout has no element";
    return out;
  }
  if (std::string(top->Name()) == "Window") {
    out->window = true;
    for (const tinyxml2::XMLAttribute* a = top->FirstAttribute(); a; a = a->Next())
      out->window_attrs.emplace_back(Utf8ToWide(a->Name()), Utf8ToWide(a->Value()));
    // Class elements are gathered only while they come first. The first other element is the root
    // control, and its later siblings are not read.
    top = top->FirstChildElement();
    // Class definitions inside the window are the file's own.
    while (top && std::string(top->Name()) == "Class") {
      // Attribute() returns null for a missing attribute, which must not reach the conversion, so
      // empty text stands in.
      out->classes.emplace_back(Utf8ToWide(top->Attribute("name") ? top->Attribute("name") : ""),
                                Utf8ToWide(top->Attribute("value") ? top->Attribute("value") : ""));
      top = top->NextSiblingElement();
    }
    if (!top) {
      out->error = "window layout has no root control";
      return out;
    }
  }
  out->has_top = true;
  ReadNode(top, &out->top);
  return out;
}

// What tells a rewritten file: its size and modification time (zero for a file inside the theme's
// archive, which does not change while the kit runs).
struct FileStamp {
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// A file that stat cannot find gets the zero stamp. Two zero stamps are equal, so an archived
// layout keeps matching its cache entry. Seconds and nanoseconds join into one number: 2 s and 5
// ns give 2000000005.
FileStamp StampOf(const std::wstring& full) {
  struct stat st {};
  if (stat(WideToUtf8(full).c_str(), &st) != 0) return FileStamp{};
  return FileStamp{st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

struct CacheEntry {
  FileStamp stamp;
  // Shared and const: a build under way keeps its layout alive even when the entry is replaced or
  // erased meanwhile.
  std::shared_ptr<const ParsedLayout> layout;
  std::chrono::steady_clock::time_point checked;  // when the stamp was last read from the disk
};

std::atomic<int> g_check_interval_ms{1000};

// Held only around accesses to the map, not while a file is examined, read or parsed. Two threads
// may therefore parse the same new file, and the later store wins.
std::mutex g_cache_mutex;
std::map<std::wstring, CacheEntry>& Cache() {  // guarded by g_cache_mutex
  static auto* cache = new std::map<std::wstring, CacheEntry>();
  return *cache;
}

}  // namespace

size_t Builder::GetParseCount() { return g_parses.load(); }

void Builder::ClearLayoutCache() {
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  Cache().clear();
}

// A negative interval becomes 0, which makes each checked load compare the file's stamp.
void Builder::SetFileCheckInterval(int milliseconds) { g_check_interval_ms = std::max(milliseconds, 0); }
int Builder::GetFileCheckInterval() { return g_check_interval_ms.load(); }

// A parsed file is built as it was while its last look at the disk is recent (rows made one after
// another from one file), and looked at again once the interval has passed; a changed size or
// time reads and parses it anew.
std::shared_ptr<const ParsedLayout> Builder::Load(const std::wstring& xml_path, bool check_file) {
  // The full path is the cache key, so different spellings that resolve to the same path share an
  // entry.
  std::wstring full = GlobalManager::GetResFullPath(L"", xml_path);
  const auto now = std::chrono::steady_clock::now();
  const auto interval = std::chrono::milliseconds(g_check_interval_ms.load());
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    auto it = Cache().find(full);
    // With check_file false an entry is served however old it is. Otherwise its last check must be
    // recent: at an interval of 1000 ms, one checked 400 ms ago is served and one checked 1500 ms
    // ago goes on to the stamp.
    if (it != Cache().end() && (!check_file || (interval.count() > 0 && now - it->second.checked < interval)))
      return it->second.layout;
  }
  // The stamp is taken before the text is read. If the file is rewritten in between, the entry
  // holds the older stamp and the next check parses again; the other order could tie old text to
  // the new stamp.
  const FileStamp stamp = StampOf(full);
  {
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    auto it = Cache().find(full);
    if (it != Cache().end() && it->second.stamp == stamp) {
      // Unchanged on disk: only the time of the check moves on, which starts a new interval.
      it->second.checked = now;
      return it->second.layout;
    }
  }
  std::string text;
  if (!GlobalManager::ReadResource(full, &text)) {
    error_ = "cannot read layout " + WideToUtf8(full);
    // Gone or unreadable now: the copy parsed before is no longer what the file holds.
    std::lock_guard<std::mutex> lock(g_cache_mutex);
    Cache().erase(full);
    return nullptr;
  }
  std::shared_ptr<const ParsedLayout> layout = ParseText(text);
  std::lock_guard<std::mutex> lock(g_cache_mutex);
  // A layout with an error is stored too, so a malformed file is not parsed again until its stamp
  // changes or the cache is cleared.
  Cache()[full] = CacheEntry{stamp, layout, now};
  return layout;
}

Control* Builder::Create(const std::wstring& xml_path, const CreateControlCallback& callback, Window* window,
                         Box* parent) {
  auto layout = Load(xml_path, true);
  if (!layout) return nullptr;
  // Relative paths of the layout start from its folder under the theme.
  return Build(*layout, FolderOf(xml_path), callback, window, parent);
}

// Passing check_file as false spares the disk check once the layout is cached, at the price of
// missing later edits to the file.
bool Builder::FillFromFile(Box* box, const std::wstring& xml_path, const CreateControlCallback& callback,
                           bool check_file) {
  if (!box) return false;
  auto layout = Load(xml_path, check_file);
  return layout && Fill(box, *layout, FolderOf(xml_path), callback);
}

// Must run before Parse: the classes have to be registered by the time nodes name them, and the
// window's resource path has to be set before image paths are resolved.
const LayoutNode* Builder::TopNode(const ParsedLayout& layout, const std::wstring& res_path, Window* window) {
  if (!layout.error.empty()) {
    error_ = layout.error;
    return nullptr;
  }
  if (layout.window && window) {
    // Only a window without a resource path takes this one, so a later layout does not move the
    // base of the first.
    if (window->GetWindowResourcePath().empty()) window->SetWindowResourcePath(res_path);
    for (const auto& [name, value] : layout.window_attrs) window->SetWindowAttribute(name, value);
  }
  // Classes go to GlobalManager rather than to this build, and they are added even when no window
  // is given.
  for (const auto& [name, value] : layout.classes) GlobalManager::AddClass(name, value);
  return &layout.top;
}

Control* Builder::Build(const ParsedLayout& layout, const std::wstring& res_path, const CreateControlCallback& callback,
                        Window* window, Box* parent) {
  const LayoutNode* top = TopNode(layout, res_path, window);
  if (!top) return nullptr;
  Control* root = Parse(*top, callback, window, parent, res_path);
  if (!root) error_ = "unknown layout class " + WideToUtf8(top->name);
  return root;
}

// Bypasses the cache, so the text is parsed on each call; the caller supplies the folder because
// there is no path to take it from.
Control* Builder::CreateFromText(const std::string& xml, const std::wstring& res_path,
                                 const CreateControlCallback& callback, Window* window, Box* parent) {
  return Build(*ParseText(xml), res_path, callback, window, parent);
}

bool Builder::FillFromText(Box* box, const std::string& xml, const std::wstring& res_path,
                           const CreateControlCallback& callback) {
  if (!box) return false;
  return Fill(box, *ParseText(xml), res_path, callback);
}

bool Builder::Fill(Box* box, const ParsedLayout& layout, const std::wstring& res_path,
                   const CreateControlCallback& callback) {
  const LayoutNode* top = TopNode(layout, res_path, box->GetWindow());
  if (!top) return false;
  // A TreeNode layout filled into a TreeNode is merged into it: the top element's attributes and
  // children go to the existing node instead of a new one nested inside.
  if (dynamic_cast<TreeNode*>(box) && top->name == L"TreeNode"sv)
    return Parse(*top, callback, box->GetWindow(), box->GetParent(), res_path, box) != nullptr;
  Control* child = Parse(*top, callback, box->GetWindow(), box, res_path);
  if (!child) {
    error_ = "unknown layout class " + WideToUtf8(top->name);
    return false;
  }
  return box->Add(child);
}

Control* Builder::Parse(const LayoutNode& node, const CreateControlCallback& callback, Window* window, Box* parent,
                        const std::wstring& res_path, Box* into) {
  // A node being filled in place is never treated as an Include, because the control it applies to
  // already exists.
  if (!into && node.name == L"Include"sv) return ParseInclude(node, callback, window, parent);
  Control* control = into;
  if (!control) {
    control = MakeControl(node.name, callback);
    // An unknown name gives null. For a child this drops the element with its subtree while its
    // siblings are still built; for the top element the caller reports an error.
    if (!control) return nullptr;
    // The window is known while attributes are applied (option groups, image paths).
    control->SetWindow(window, parent, false);
  }
  // The class goes first so that the element's own attributes, applied next in file order,
  // override what the class set.
  if (!node.cls.empty()) control->SetClass(node.cls);
  for (const auto& [name, value] : node.attrs) control->SetAttribute(name, value);
  // Child elements of a control that is not a Box are ignored.
  if (Box* box = dynamic_cast<Box*>(control)) {
    for (const LayoutNode& child : node.children) {
      if (Control* c = Parse(child, callback, window, box, res_path)) box->Add(c);
    }
  }
  return control;
}

Control* Builder::ParseInclude(const LayoutNode& node, const CreateControlCallback& callback, Window* window,
                              Box* parent) {
  // Includes that include each other would never end: a few levels are plenty for a page.
  static thread_local int depth = 0;
  std::wstring source;
  for (const auto& [name, value] : node.attrs)
    if (name == L"source"sv) source = value;
  // The counter is per thread and grows by one for each Include being built, so a file that
  // includes itself stops at kMaxIncludeDepth.
  if (source.empty() || depth >= kMaxIncludeDepth) {
    error_ = source.empty() ? "Include without a source" : "Include nested too deep";
    return nullptr;
  }
  auto layout = Load(source, true);
  if (!layout) return nullptr;
  // No window is passed, so an included Window layout cannot change the attributes of the window
  // it lands in; its classes are still registered.
  const LayoutNode* top = TopNode(*layout, FolderOf(source), nullptr);
  if (!top) return nullptr;
  // Raised only around Parse, with no return in between, so each increment is matched by its
  // decrement.
  ++depth;
  Control* control = Parse(*top, callback, window, parent, FolderOf(source));
  --depth;
  if (!control) return nullptr;
  // The Include element's own attributes (a name, a size) go to the included layout's top.
  for (const auto& [name, value] : node.attrs)
    if (name != L"source") control->SetAttribute(name, value);
  return control;
}

}  // namespace ui
