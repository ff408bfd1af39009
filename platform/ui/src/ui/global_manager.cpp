/*
 * Holds the process-wide UI settings and turns resource names into full paths. Startup sets the
 * folders first, because global.xml and the string table are read from them, and starts the
 * backend last; Shutdown empties the tables and caches. Path lookups go through a per-thread
 * cache, which a shared generation counter makes stale when the folders or the archive change. The
 * string table is a separate singleton filled from key=value text.
 */
#include "ui/global_manager.h"

#include <tinyxml2.h>

#include <atomic>
#include <cstdlib>
#include <unordered_map>

#include "image_lookup.h"
#include "native_window.h"
#include "res_reader.h"
#include "ui/box.h"
#include "ui/builder.h"
#include "ui/font_manager.h"
#include "ui/image.h"
#include "ui/text_util.h"

namespace ui {
namespace {

struct KitState {
  std::wstring root;      // resource root, ends with '/'
  std::wstring theme;     // theme folder, ends with '/'
  std::wstring language;  // language folder, ends with '/'
  CreateControlCallback factory;
  std::map<std::wstring, std::wstring> classes;
  std::map<std::wstring, uint32_t> colors;
  BackendType backend = BackendType::kAuto;
};

KitState& State() {
  static KitState* s = new KitState();
  return *s;
}

// An empty path stays empty instead of becoming "/", which would make paths joined to it absolute.
std::wstring Folder(std::wstring path) {
  std::string norm = NormalizePath(WideToUtf8(path));
  if (!norm.empty() && norm.back() != '/') norm += '/';
  return Utf8ToWide(norm);
}

bool IsAbsolute(const std::wstring& p) { return !p.empty() && (p[0] == L'/' || p[0] == L'\\'); }

// Bumped when the theme folder or its archive changes: every kept resource path is looked up anew.
std::atomic<uint64_t> g_res_generation{0};

// A path inside `base` only: ".." parts never climb above it.
std::wstring Inside(const std::wstring& base, const std::wstring& rel) {
  // Only leading parts are stripped, so inner ones must already be folded by NormalizePath. With
  // base "t/", a normalized "../../a.png" loses both prefixes and gives "t/a.png"; a lone ".."
  // gives "t/" itself.
  std::string r = NormalizePath(WideToUtf8(rel));
  while (r.rfind("../", 0) == 0) r = r.substr(3);
  if (r == "..") r.clear();
  return base + Utf8ToWide(r);
}

}  // namespace

void GlobalManager::Startup(const std::wstring& resource_path, const CreateControlCallback& callback, bool adapt_dpi,
                            const std::wstring& theme, const std::wstring& language) {
  auto& s = State();
  ++g_res_generation;
  s.root = Folder(resource_path);
  s.theme = Folder(s.root + theme);
  s.language = Folder(s.root + language);
  s.factory = callback;
  LoadGlobalResource();
  MutiLanguage::GetInstance()->LoadStringTable(s.language + L"gdstrings.ini");
  // The choice is made in a local copy, so kAuto stays stored and a later Startup reads UI_BACKEND
  // again. A type set through SetBackend wins over the variable, but must be set before Startup to
  // count.
  BackendType type = s.backend;
  if (type == BackendType::kAuto) {
    const char* env = getenv("UI_BACKEND");
    if (env && std::string(env) == "headless") type = BackendType::kHeadless;
    else if (env && std::string(env) == "gtk") type = BackendType::kNative;
  }
  StartBackend(type);
}

// The folder paths and the backend type are kept, but the archive is closed, so it must be opened
// again before a restart that reads from it.
void GlobalManager::Shutdown() {
  auto& s = State();
  ++g_res_generation;
  ImageCache::RemoveAll();
  FontManager::RemoveAll();
  s.classes.clear();
  s.colors.clear();
  Builder::ClearLayoutCache();
  s.factory = nullptr;
  MutiLanguage::GetInstance()->Clear();
  ResReader::CloseZip();
  StopBackend();
}

void GlobalManager::SetBackend(BackendType type) { State().backend = type; }

bool GlobalManager::IsHeadless() { return Backend() == nullptr || Backend()->IsHeadless(); }

// A non-empty password is refused before anything changes. While no root is set, as before
// Startup, the archive is opened against the folder "res".
bool GlobalManager::OpenResZip(const std::wstring& path, const std::string& password) {
  if (!password.empty()) return false;
  ++g_res_generation;
  std::wstring root = State().root.empty() ? Folder(L"res") : State().root;
  return ResReader::OpenZip(WideToUtf8(path), WideToUtf8(root));
}

bool GlobalManager::IsUseZip() { return ResReader::HasZip(); }

std::wstring GlobalManager::GetResourceRoot() { return State().root; }
std::wstring GlobalManager::GetResourcePath() { return State().theme; }
std::wstring GlobalManager::GetLanguagePath() { return State().language; }

namespace {

// A window's own folder wins over the theme, but only if the file exists there. For window "login"
// and file "bg.png", the theme's "login/bg.png" is tried first; otherwise "bg.png" directly under
// the theme is returned without checking that it exists. Absolute paths skip both.
std::wstring ResolveResPath(const std::wstring& window_res_path, const std::wstring& res_path) {
  if (res_path.empty()) return res_path;
  if (IsAbsolute(res_path)) return Utf8ToWide(NormalizePath(WideToUtf8(res_path)));
  const std::wstring& theme = State().theme;
  if (!window_res_path.empty()) {
    std::wstring beside = IsAbsolute(window_res_path) ? Inside(Folder(window_res_path), res_path)
                                                       : Inside(theme, window_res_path + L"/" + res_path);
    if (ResReader::Exists(WideToUtf8(beside))) return beside;
  }
  return Inside(theme, res_path);
}

struct KeptPath {
  std::wstring full;
  uint64_t generation = 0;
  uint64_t paint = 0;      // the paint that looked it up (0: none)
  int64_t checked_ms = 0;  // when
  uint64_t sets = 0;       // the image sets then
};

}  // namespace

// The reference points into the calling thread's cache. A later call may rewrite the entry or
// clear the map, so copy the string if it must outlive the next lookup.
const std::wstring& KeptResFullPath(const std::wstring& window_res_path, const std::wstring& file) {
  // By the window's folder, then by the name: looked up without building a key.
  thread_local std::unordered_map<std::wstring, std::unordered_map<std::wstring, KeptPath>> kept;
  // Read before resolving: if the generation is bumped meanwhile, the entry is kept under the old
  // number and the next call looks it up again.
  const uint64_t generation = g_res_generation.load();
  const uint64_t paint = ImageCache::CurrentPaint();
  auto folder = kept.find(window_res_path);
  if (folder == kept.end()) {
    if (kept.size() >= 64) kept.clear();
    folder = kept.emplace(window_res_path, std::unordered_map<std::wstring, KeptPath>()).first;
  }
  auto& names = folder->second;
  auto it = names.find(file);
  // A kept path is reused only inside a paint and under the current generation, and then either
  // within the same paint or while FreshInPaint accepts its time and image sets. Outside a paint,
  // where the number is 0, the path is resolved on each call.
  if (it != names.end() && it->second.generation == generation && paint != 0 &&
      (it->second.paint == paint || FreshInPaint(it->second.checked_ms, it->second.sets)))
    return it->second.full;
  if (it == names.end()) {
    if (names.size() >= 4096) names.clear();
    it = names.emplace(file, KeptPath()).first;
  }
  KeptPath& k = it->second;
  k.full = ResolveResPath(window_res_path, file);
  k.generation = generation;
  k.paint = paint;
  k.checked_ms = PaintClockMs();
  k.sets = ImageSets();
  return k.full;
}

std::wstring GlobalManager::GetResFullPath(const std::wstring& window_res_path, const std::wstring& res_path) {
  return KeptResFullPath(window_res_path, res_path);
}

// Passing null for bytes tests only whether the file can be read; on failure the string is left
// untouched.
bool GlobalManager::ReadResource(const std::wstring& full_path, std::string* bytes) {
  std::vector<uint8_t> data;
  if (!ResReader::ReadFile(WideToUtf8(full_path), &data)) return false;
  if (bytes) bytes->assign(data.begin(), data.end());
  return true;
}

void GlobalManager::AddClass(const std::wstring& name, const std::wstring& attrs) { State().classes[name] = attrs; }

std::wstring GlobalManager::GetClassAttributes(const std::wstring& name) {
  auto it = State().classes.find(name);
  return it == State().classes.end() ? std::wstring() : it->second;
}

void GlobalManager::AddTextColor(const std::wstring& name, uint32_t argb) { State().colors[name] = argb; }

uint32_t GlobalManager::GetTextColor(const std::wstring& name) {
  auto it = State().colors.find(name);
  return it == State().colors.end() ? 0 : it->second;
}

// global.xml: <Global> with <TextColor name value/>, <Font id name size bold underline italic
// default/>, <Class name value/>.
bool GlobalManager::LoadGlobalResource() {
  std::string text;
  // Startup ignores a false result, so a missing or malformed file leaves it running without these
  // entries.
  if (!ReadResource(State().theme + L"global.xml", &text)) return false;
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return false;
  tinyxml2::XMLElement* root = doc.RootElement();
  if (!root) return false;
  auto attr = [](tinyxml2::XMLElement* e, const char* n) {
    const char* v = e->Attribute(n);
    return v ? Utf8ToWide(v) : std::wstring();
  };
  // Entries are taken in file order, so a repeated name replaces the earlier one.
  for (auto* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
    std::string tag = e->Name();
    if (tag == "TextColor") {
      AddTextColor(attr(e, "name"), ParseColor(attr(e, "value")));
    } else if (tag == "Font") {
      TFontInfo f;
      f.face_name = attr(e, "name");
      f.size = e->IntAttribute("size", 12);
      f.bold = e->BoolAttribute("bold");
      f.underline = e->BoolAttribute("underline");
      f.italic = e->BoolAttribute("italic");
      f.strikeout = e->BoolAttribute("strikeout");
      FontManager::AddFont(attr(e, "id"), f, e->BoolAttribute("default"));
    } else if (tag == "Class") {
      AddClass(attr(e, "name"), attr(e, "value"));
    }
  }
  return true;
}

Control* GlobalManager::CreateControl(const std::wstring& class_name) {
  return State().factory ? State().factory(class_name) : nullptr;
}

bool GlobalManager::FillBox(Box* box, const std::wstring& xml_path, const CreateControlCallback& callback) {
  Builder builder;
  return builder.FillFromFile(box, xml_path, callback);
}

bool GlobalManager::FillBoxWithCache(Box* box, const std::wstring& xml_path, const CreateControlCallback& callback) {
  Builder builder;
  return builder.FillFromFile(box, xml_path, callback, false);
}

MutiLanguage* MutiLanguage::GetInstance() {
  static MutiLanguage* instance = new MutiLanguage();
  return instance;
}

bool MutiLanguage::LoadStringTable(const std::wstring& path) {
  std::string text;
  if (!GlobalManager::ReadResource(path, &text)) return false;
  return LoadStringTableText(text);
}

// Adds to the table instead of replacing it, so keys from an earlier load remain unless given
// again.
bool MutiLanguage::LoadStringTableText(const std::string& text_in) {
  std::string text = text_in;
  // A leading byte order mark would otherwise become part of the first line's text.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text = text.substr(3);
  size_t pos = 0;
  // Carriage returns are trimmed as well, so CRLF line ends leave none in the values.
  auto trim = [](std::string s) {
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  };
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    pos = nl == std::string::npos ? text.size() : nl + 1;
    // Section headers are dropped, not joined to keys, so a key repeated in another section
    // overwrites the first.
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[' || line.rfind("//", 0) == 0) continue;
    // The first "=" splits the line, so "tip = a=b" gives key "tip" and value "a=b".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (!key.empty()) table_[Utf8ToWide(key)] = Utf8ToWide(value);
  }
  return true;
}

// An unknown id and an id with an empty value both give an empty string.
std::wstring MutiLanguage::GetStringViaID(const std::wstring& id) const {
  auto it = table_.find(id);
  return it == table_.end() ? std::wstring() : it->second;
}

}  // namespace ui
