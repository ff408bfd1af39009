/*
 * Answers SELECT queries from system files. ExecQuery parses the text, looks up the provider of
 * the named class and runs it on the tree; the enumerator then hands out the finished objects, and
 * QueryValue and QueryRows turn their values into text. Connect must succeed first, since the
 * connected flag gates each query.
 */
#include "inventory_wmi.h"

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "collect_log.h"
#include "inventory_wmi_classes.h"

namespace telemetry {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "SELECT <names> FROM <class>" (keywords in any case); false when the text has another form.
bool ParseSelect(const std::string& query, std::string& className) {
  std::string t = TrimText(query);
  // Keywords are searched in the upper-case copy, but names are cut from t at the same positions,
  // so the class name keeps its case. In "select UUID from Win32_BIOS", " FROM " is found at 11,
  // the names are the 4 characters from 7, and the class starts at 17.
  std::string u = Upper(t);
  if (u.compare(0, 7, "SELECT ") != 0) return false;
  size_t from = u.find(" FROM ", 6);
  if (from == std::string::npos || from < 7 || TrimText(t.substr(7, from - 7)).empty()) return false;
  className = TrimText(t.substr(from + 6));
  if (className.empty()) return false;
  // Allowing only letters, digits and underscores also rejects a trailing WHERE clause, because of
  // its spaces.
  for (char c : className) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

}  // namespace

std::string VariantToText(const WmiValue& value) {
  char buf[64];
  switch (value.type) {
    case WmiValue::Type::kText:
      return value.text;
    case WmiValue::Type::kInt32:
      std::snprintf(buf, sizeof(buf), "%d", static_cast<int32_t>(value.number));
      return buf;
    case WmiValue::Type::kUInt32:
      std::snprintf(buf, sizeof(buf), "%u", static_cast<uint32_t>(value.number));
      return buf;
    case WmiValue::Type::kReal:
      std::snprintf(buf, sizeof(buf), "%f", value.real);
      return buf;
    case WmiValue::Type::kBool:
      return value.flag ? "True" : "False";
    default:
      return {};
  }
}

bool CWmiEnumerator::Next(WmiObject& out) {
  if (next_ >= objects_.size()) return false;
  // Moves the object out, so each one can be fetched once and there is no way back.
  out = std::move(objects_[next_++]);
  return true;
}

CWmiSession::CWmiSession(std::string root) : tree_(std::move(root)) {}

int CWmiSession::Connect() {
  // The provider needs the process and device trees; without them nothing can be answered.
  for (const char* folder : {"proc", "sys"}) {
    if (!tree_.IsDirectory(folder)) {
      int err = errno;
      COLLECT_LOG(kLogError, "[collect]ConnectServer ROOT\\CIMV2 failed[0X%08X]", static_cast<unsigned>(err));
      connected_ = false;
      return -1;
    }
  }
  connected_ = true;
  return 0;
}

int32_t CWmiSession::ExecQuery(const std::string& query, std::unique_ptr<CWmiEnumerator>* out) {
  if (!connected_ || !out) return kWmiPointer;
  std::string className;
  if (!ParseSelect(query, className)) return kWmiInvalidQuery;
  WmiClassProvider provider = FindWmiClass(className);
  if (!provider) return kWmiInvalidClass;
  *out = std::make_unique<CWmiEnumerator>(provider(tree_));
  return kWmiOk;
}

void CWmiSession::QueryValue(const std::string& query, const std::string& property, std::string& target) {
  std::unique_ptr<CWmiEnumerator> e;
  if (ExecQuery(query, &e) < 0 || !e) return;
  WmiObject obj;
  if (!e->Next(obj)) return;
  auto it = obj.find(property);
  // A property present as Null overwrites target with an empty text; only a missing property, a
  // missing object or a failed query leaves it alone.
  if (it != obj.end()) target = VariantToText(it->second);
}

bool CWmiSession::QueryRows(const std::string& query, const std::vector<std::string>& properties,
                            std::vector<WmiRow>& rows) {
  std::unique_ptr<CWmiEnumerator> e;
  if (ExecQuery(query, &e) < 0 || !e) return false;
  WmiObject obj;
  while (e->Next(obj)) {
    WmiRow row;
    for (const std::string& name : properties) {
      auto it = obj.find(name);
      // A missing property gets no entry in the row, while a Null one gets an empty text.
      if (it == obj.end()) continue;
      row[name] = VariantToText(it->second);
    }
    rows.push_back(std::move(row));
  }
  return true;
}

// Clears only the flag; the tree stays readable and Connect may be called again.
void CWmiSession::Release() { connected_ = false; }

}  // namespace telemetry
