#include "core/storage_manager.h"

#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

constexpr char kRoot[] = "userDefaultRoot";

// One lock per file path, shared by every user of that file in the process.
std::shared_ptr<std::mutex> FileLock(const std::string& path) {
  static std::mutex tableMutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> table;
  std::lock_guard<std::mutex> lock(tableMutex);
  auto& slot = table[path];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void LoadDocument(const std::string& path, tinyxml2::XMLDocument& doc) {
  if (path.empty() || doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) doc.Clear();
  if (!doc.RootElement()) {
    doc.Clear();
    doc.InsertFirstChild(doc.NewDeclaration());
    doc.InsertEndChild(doc.NewElement(kRoot));
  }
}

tinyxml2::XMLElement* FindKey(tinyxml2::XMLDocument& doc, const char* key) {
  for (auto* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
    if (std::string(e->Name()) == key) return e;
  return nullptr;
}

bool SaveDocument(const std::string& path, tinyxml2::XMLDocument& doc) {
  if (path.empty()) return false;
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = doc.SaveFile(f, false) == tinyxml2::XML_SUCCESS;
  ok = fflush(f) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Runs fn(doc, key's element or null) on the file's document under the file's lock; fn returns
// whether the document is to be saved.
template <class F>
void WithKey(const std::string& path, const char* key, F fn) {
  auto fileLock = FileLock(path);
  std::lock_guard<std::mutex> lock(*fileLock);
  tinyxml2::XMLDocument doc;
  LoadDocument(path, doc);
  if (fn(doc, FindKey(doc, key))) SaveDocument(path, doc);
}

}  // namespace

StorageManager& StorageManager::GetInstance() {
  static StorageManager instance;
  return instance;
}

void StorageManager::open(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(pathMutex_);
    path_ = path;
  }
  auto fileLock = FileLock(path);
  std::lock_guard<std::mutex> lock(*fileLock);
  if (access(path.c_str(), F_OK) == 0) return;
  auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) mkdir(path.substr(0, slash).c_str(), 0700);
  tinyxml2::XMLDocument doc;
  LoadDocument(std::string(), doc);
  SaveDocument(path, doc);
}

std::string StorageManager::path() const {
  std::lock_guard<std::mutex> lock(pathMutex_);
  return path_;
}

bool StorageManager::readText(const char* key, std::string& out) {
  if (!key) return false;
  bool found = false;
  WithKey(path(), key, [&](tinyxml2::XMLDocument&, tinyxml2::XMLElement* e) {
    if (e && e->FirstChild() && e->FirstChild()->Value()) {
      out = e->FirstChild()->Value();
      found = true;
    }
    return false;
  });
  return found;
}

bool StorageManager::getBool(const char* key, bool def) {
  std::string t;
  return readText(key, t) ? t == "true" : def;
}

int StorageManager::getInt(const char* key, int def) {
  std::string t;
  return readText(key, t) ? static_cast<int>(strtol(t.c_str(), nullptr, 10)) : def;
}

double StorageManager::getDouble(const char* key, double def) {
  std::string t;
  return readText(key, t) ? strtod(t.c_str(), nullptr) : def;
}

float StorageManager::getFloat(const char* key, float def) { return static_cast<float>(getDouble(key, def)); }

std::string StorageManager::getString(const char* key, const std::string& def) {
  std::string t;
  return readText(key, t) ? t : def;
}

void StorageManager::setBool(const char* key, bool value) { setString(key, value ? "true" : "false"); }

void StorageManager::setInt(const char* key, int value) { setString(key, std::to_string(value).c_str()); }

void StorageManager::setDouble(const char* key, double value) {
  char buf[64];
  snprintf(buf, sizeof buf, "%f", value);
  setString(key, buf);
}

void StorageManager::setFloat(const char* key, float value) { setDouble(key, value); }

void StorageManager::setString(const char* key, const char* value) {
  if (!key || !value) return;
  WithKey(path(), key, [&](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* e) {
    if (!e) {
      e = doc.NewElement(key);
      doc.RootElement()->InsertEndChild(e);
    }
    if (e->FirstChild())
      e->FirstChild()->SetValue(value);
    else
      e->InsertEndChild(doc.NewText(value));
    return true;
  });
}

void StorageManager::removeKey(const char* key) {
  if (!key) return;
  bool removed = false;
  WithKey(path(), key, [&](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* e) {
    if (e) doc.RootElement()->DeleteChild(e);
    return removed = e != nullptr;
  });
  if (removed) flush();
}
