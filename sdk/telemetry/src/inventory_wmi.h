// The management-data session of one inventory run. Classes of the management schema
// ("Win32_Processor", "Win32_DiskDrive", ...) are answered from the machine's system files
// through a provider table (inventory_wmi_classes.h); queries use the "SELECT a, b FROM Class"
// form. Used on the "SystemCollector" thread only; not reused across runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inventory_records.h"
#include "inventory_sys_tree.h"

namespace telemetry {

// Result codes of the session's calls: 0 success, negative failure.
enum WmiResult : int32_t {
  kWmiOk = 0,
  kWmiPointer = static_cast<int32_t>(0x80004003),       // not connected / no place for the result
  kWmiInvalidClass = static_cast<int32_t>(0x80041010),  // the class is not provided
  kWmiInvalidQuery = static_cast<int32_t>(0x80041017),  // the query text does not parse
};

// One property value.
struct WmiValue {
  enum class Type { kEmpty, kNull, kText, kInt32, kUInt32, kReal, kBool };
  Type type = Type::kEmpty;
  std::string text;
  int64_t number = 0;
  double real = 0;
  bool flag = false;

  static WmiValue Of(Type t) {
    WmiValue v;
    v.type = t;
    return v;
  }
  static WmiValue Null() { return Of(Type::kNull); }
  static WmiValue Text(std::string t) {
    WmiValue v = Of(Type::kText);
    v.text = std::move(t);
    return v;
  }
  // A text read from a file, or Null when the file could not be read.
  static WmiValue TextOrNull(bool read, std::string t) { return read ? Text(std::move(t)) : Null(); }
  static WmiValue Int32(int32_t n) {
    WmiValue v = Of(Type::kInt32);
    v.number = n;
    return v;
  }
  static WmiValue UInt32(uint32_t n) {
    WmiValue v = Of(Type::kUInt32);
    v.number = n;
    return v;
  }
  static WmiValue Real(double d) {
    WmiValue v = Of(Type::kReal);
    v.real = d;
    return v;
  }
  static WmiValue Bool(bool b) {
    WmiValue v = Of(Type::kBool);
    v.flag = b;
    return v;
  }
};

// One object of a class: its properties by name. A name not in the map is no property of the
// class (reading it fails); a property the machine does not expose is present as Null.
using WmiObject = std::map<std::string, WmiValue>;

// One result row: property name to text; a property that could not be read has no entry.
using WmiRow = std::map<std::string, std::string>;

// Text form of a value: texts as they are, 32-bit integers in decimal, reals as "%f",
// booleans "True"/"False", Null and Empty as an empty text.
std::string VariantToText(const WmiValue& value);

// Forward-only walk over the objects of one query.
class CWmiEnumerator {
 public:
  explicit CWmiEnumerator(std::vector<WmiObject> objects) : objects_(std::move(objects)) {}
  // The next object; false when there is none left.
  bool Next(WmiObject& out);

 private:
  std::vector<WmiObject> objects_;
  size_t next_ = 0;
};

class CWmiSession {
 public:
  // root: the folder that stands for "/" (a fixture tree in tests).
  explicit CWmiSession(std::string root = "/");

  // 0 when connected; -1 (logged) when the system tree cannot be read.
  int Connect();
  // Runs a query; kWmiPointer when not connected or out is null, kWmiInvalidQuery /
  // kWmiInvalidClass for a query that names nothing provided.
  int32_t ExecQuery(const std::string& query, std::unique_ptr<CWmiEnumerator>* out);
  // One property of the first object of the query into target; on any failure target keeps
  // its previous content.
  void QueryValue(const std::string& query, const std::string& property, std::string& target);
  // Appends one row per object; false only when the query fails.
  bool QueryRows(const std::string& query, const std::vector<std::string>& properties, std::vector<WmiRow>& rows);
  // Ends the connection; safe twice.
  void Release();
  bool IsConnected() const { return connected_; }
  const CSysTree& Tree() const { return tree_; }

  // Probes (inventory_probes.cpp): each fills the record it is given and never fails.
  void GetBiosInfo(BiosInfo& info);
  void GetBoardInfo(BoardInfo& info);
  void GetSystemUuid(std::string& uuid);
  void GetCpuInfo(CpuInfo& info);
  void GetMemoryInfo(MemoryInfo& info);
  void GetDiskInfo(DiskInfo& info);
  void GetGpuInfo(GpuInfo& info);
  void GetOsInfo(OsInfo& info);

 private:
  CSysTree tree_;
  bool connected_ = false;
};

}  // namespace telemetry
