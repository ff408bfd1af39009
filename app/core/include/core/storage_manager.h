// Per-account key/value settings in one XML file per account: one element per key under the root
// "userDefaultRoot". Nothing is cached: every read parses the file, every write rewrites it.
// Writes hold a lock of the file shared by every thread and every running client, so concurrent
// writers lose nothing; a write replaces the file atomically (temporary file of a unique name and
// rename). Every value reads back byte for byte (empty, blank, carriage returns, markup); a value with
// a control character but TAB, LF, CR (XML 1.0 has none) is refused, as is a key that is not an XML
// name (letters, digits, '_', '-', '.', not first a digit, '-' or '.'). Writers answer false if nothing was written.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class StorageManager {
 public:
  static StorageManager& GetInstance();
  StorageManager() = default;
  virtual ~StorageManager() = default;

  // Makes path the store's file; creates the file (and its folder, one level) when missing; false
  // when it cannot be made.
  bool open(const std::string& path);
  std::string path() const;

  virtual bool getBool(const char* key, bool def);
  virtual int getInt(const char* key, int def);
  virtual float getFloat(const char* key, float def);
  virtual double getDouble(const char* key, double def);
  // A key present with empty text reads as "" here and as def in the number and bool readers.
  virtual std::string getString(const char* key, const std::string& def);
  virtual bool setBool(const char* key, bool value);
  virtual bool setInt(const char* key, int value);
  virtual bool setFloat(const char* key, float value);
  virtual bool setDouble(const char* key, double value);
  virtual bool setString(const char* key, const char* value);
  // Several keys with one rewrite of the file. The keys stand together in the given order, where
  // the first of them stood before (at the end when none did); every other key keeps its place.
  // False, with nothing written, when a key is not an XML name, a value or the file cannot be.
  virtual bool setValues(const std::vector<std::pair<std::string, std::string>>& values);
  // Every key of the file with its text, read once (of a repeated key the first counts); false
  // when the file cannot be read.
  bool getValues(std::map<std::string, std::string>& out);
  virtual void flush() {}
  virtual bool removeKey(const char* key);

  std::string getStringOrEmpty(const char* key) { return getString(key, std::string()); }
  int getIntOrZero(const char* key) { return getInt(key, 0); }

 private:
  bool readText(const char* key, std::string& out);

  mutable std::mutex pathMutex_;
  std::string path_;  // guarded by pathMutex_
};
