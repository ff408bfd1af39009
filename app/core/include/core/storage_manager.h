// Per-account key/value settings in one XML file per account: one element per key under the root
// "userDefaultRoot". Nothing is cached: every read parses the file, every write rewrites it.
// Reads and writes of one file are serialised by a lock of that file, so concurrent writers
// lose nothing; a write replaces the file atomically (temporary file and rename).
#pragma once

#include <mutex>
#include <string>

class StorageManager {
 public:
  static StorageManager& GetInstance();
  StorageManager() = default;
  virtual ~StorageManager() = default;

  // Makes path the store's file; creates the file (and its folder, one level) when missing.
  void open(const std::string& path);
  std::string path() const;

  virtual bool getBool(const char* key, bool def);
  virtual int getInt(const char* key, int def);
  virtual float getFloat(const char* key, float def);
  virtual double getDouble(const char* key, double def);
  virtual std::string getString(const char* key, const std::string& def);
  virtual void setBool(const char* key, bool value);
  virtual void setInt(const char* key, int value);
  virtual void setFloat(const char* key, float value);
  virtual void setDouble(const char* key, double value);
  virtual void setString(const char* key, const char* value);
  virtual void flush() {}
  virtual void removeKey(const char* key);

  std::string getStringOrEmpty(const char* key) { return getString(key, std::string()); }
  int getIntOrZero(const char* key) { return getInt(key, 0); }

 private:
  bool readText(const char* key, std::string& out);

  mutable std::mutex pathMutex_;
  std::string path_;  // guarded by pathMutex_
};
