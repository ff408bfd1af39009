#include "core/storage_manager.h"

#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "shared_file.h"

namespace {

constexpr char kRoot[] = "userDefaultRoot";

// The file's keys in their order; a key may stand more than once (the first one counts).
struct Document {
  std::string root = kRoot;
  std::vector<std::pair<std::string, std::string>> keys;

  std::pair<std::string, std::string>* Find(const char* key) {
    for (auto& k : keys)
      if (k.first == key) return &k;
    return nullptr;
  }
};

// A key is an XML name as this file writes it: a letter or '_' (or a non-ASCII character), then
// letters, digits, '_', '-', '.' (or non-ASCII characters). Anything else would break the file.
bool IsKeyName(const char* key) {
  if (!key || !*key) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p; ++p) {
    unsigned char c = *p;
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
    bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!letter && !(other && p != reinterpret_cast<const unsigned char*>(key))) return false;
  }
  // Non-ASCII bytes must form UTF-8 characters (tinyxml2 reads names byte by byte).
  std::string text(key);
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t j = 1; j < n; ++j)
      if ((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Whether XML 1.0 can carry the value: no control character but TAB, LF and CR (a parser refuses
// the others, and the file would read back without them).
bool IsStorableValue(const std::string& value) {
  for (char ch : value) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// The value of a key is the text directly inside its element; an element nested in it is not
// part of the value.
std::string TextOf(const tinyxml2::XMLElement* e) {
  std::string out;
  for (const auto* n = e->FirstChild(); n; n = n->NextSibling())
    if (const auto* t = n->ToText()) out += t->Value();
  return out;
}

// Reads the file; false when it cannot be read at all. A missing, empty or broken file reads
// as a document without keys.
bool Load(const std::string& path, Document& doc) {
  doc = Document();
  std::string text;
  if (path.empty() || !shared_file::Read(path, text)) return false;
  tinyxml2::XMLDocument xml;
  if (text.empty() || xml.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !xml.RootElement())
    return true;
  doc.root = xml.RootElement()->Name();
  for (const auto* e = xml.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
    doc.keys.emplace_back(e->Name(), TextOf(e));
  return true;
}

// Text as element content that reads back byte for byte: markup characters as entities, a
// carriage return as a character reference (a parser turns a raw one into a line feed), and a
// value of only blanks entirely as references (a parser drops white space between tags).
std::string Escape(const std::string& value) {
  bool blank = !value.empty() && value.find_first_not_of(" \t\n\r") == std::string::npos;
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;
      case ' ': out += blank ? "&#32;" : " "; break;
      case '\t': out += blank ? "&#9;" : "\t"; break;
      case '\n': out += blank ? "&#10;" : "\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Serialise(const Document& doc) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (doc.keys.empty()) return out + "<" + doc.root + "/>\n";
  out += "<" + doc.root + ">\n";
  for (const auto& [key, value] : doc.keys) out += "    <" + key + ">" + Escape(value) + "</" + key + ">\n";
  return out + "</" + doc.root + ">\n";
}

}  // namespace

StorageManager& StorageManager::GetInstance() {
  static StorageManager instance;
  return instance;
}

bool StorageManager::open(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(pathMutex_);
    path_ = path;
  }
  if (path.empty()) return false;
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) mkdir(path.substr(0, slash).c_str(), 0700);
  shared_file::WriteLock fileLock(path);
  if (!fileLock.locked()) return false;
  if (access(path.c_str(), F_OK) == 0) return true;
  return shared_file::Replace(path, Serialise(Document()));
}

std::string StorageManager::path() const {
  std::lock_guard<std::mutex> lock(pathMutex_);
  return path_;
}

bool StorageManager::readText(const char* key, std::string& out) {
  if (!IsKeyName(key)) return false;
  Document doc;
  if (!Load(path(), doc)) return false;
  auto* k = doc.Find(key);
  if (!k) return false;
  out = k->second;
  return true;
}

bool StorageManager::getBool(const char* key, bool def) {
  std::string t;
  return readText(key, t) && !t.empty() ? t == "true" : def;
}

int StorageManager::getInt(const char* key, int def) {
  std::string t;
  return readText(key, t) && !t.empty() ? static_cast<int>(strtol(t.c_str(), nullptr, 10)) : def;
}

double StorageManager::getDouble(const char* key, double def) {
  std::string t;
  return readText(key, t) && !t.empty() ? strtod(t.c_str(), nullptr) : def;
}

float StorageManager::getFloat(const char* key, float def) { return static_cast<float>(getDouble(key, def)); }

std::string StorageManager::getString(const char* key, const std::string& def) {
  std::string t;
  return readText(key, t) ? t : def;
}

bool StorageManager::setBool(const char* key, bool value) { return setString(key, value ? "true" : "false"); }

bool StorageManager::setInt(const char* key, int value) { return setString(key, std::to_string(value).c_str()); }

bool StorageManager::setDouble(const char* key, double value) {
  char buf[64];
  snprintf(buf, sizeof buf, "%f", value);
  return setString(key, buf);
}

bool StorageManager::setFloat(const char* key, float value) { return setDouble(key, value); }

bool StorageManager::setString(const char* key, const char* value) {
  if (!IsKeyName(key) || !value || !IsStorableValue(value)) return false;
  std::string file = path();
  if (file.empty()) return false;
  shared_file::WriteLock fileLock(file);
  Document doc;
  if (!fileLock.locked() || !Load(file, doc)) return false;
  if (auto* k = doc.Find(key))
    k->second = value;
  else
    doc.keys.emplace_back(key, value);
  return shared_file::Replace(file, Serialise(doc));
}

bool StorageManager::setValues(const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values)
    if (!IsKeyName(key.c_str()) || key.find('\0') != std::string::npos || !IsStorableValue(value)) return false;
  std::string file = path();
  if (file.empty()) return false;
  shared_file::WriteLock fileLock(file);
  Document doc;
  if (!fileLock.locked() || !Load(file, doc)) return false;
  auto given = [&](const std::string& key) {
    for (const auto& v : values)
      if (v.first == key) return true;
    return false;
  };
  std::vector<std::pair<std::string, std::string>> kept;
  size_t at = std::string::npos;
  for (auto& k : doc.keys) {
    if (!given(k.first)) {
      kept.push_back(std::move(k));
    } else if (at == std::string::npos) {
      at = kept.size();
    }
  }
  if (at == std::string::npos) at = kept.size();
  // A key given twice is written once, with its last value, at its first place.
  std::vector<std::pair<std::string, std::string>> block;
  for (const auto& v : values) {
    bool seen = false;
    for (auto& b : block)
      if (b.first == v.first) {
        b.second = v.second;
        seen = true;
      }
    if (!seen) block.push_back(v);
  }
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(at), block.begin(), block.end());
  doc.keys = std::move(kept);
  return shared_file::Replace(file, Serialise(doc));
}

bool StorageManager::getValues(std::map<std::string, std::string>& out) {
  out.clear();
  Document doc;
  if (!Load(path(), doc)) return false;
  for (auto& [key, value] : doc.keys) out.emplace(key, value);  // emplace keeps the first
  return true;
}

bool StorageManager::removeKey(const char* key) {
  if (!IsKeyName(key)) return false;
  std::string file = path();
  if (file.empty()) return false;
  shared_file::WriteLock fileLock(file);
  Document doc;
  if (!fileLock.locked() || !Load(file, doc)) return false;
  for (auto it = doc.keys.begin(); it != doc.keys.end(); ++it) {
    if (it->first != key) continue;
    doc.keys.erase(it);
    if (!shared_file::Replace(file, Serialise(doc))) return false;
    flush();
    return true;
  }
  return true;
}
