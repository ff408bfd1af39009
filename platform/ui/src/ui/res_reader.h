#pragma once
// Reads resource files from the theme folder or from the zipped theme. UI thread.

#include <string>
#include <vector>

namespace ui {

class ResReader {
 public:
  // Opens a zip archive whose entries stand for files under `root` (the resource root). False when
  // the archive cannot be opened (password-protected entries are not supported).
  static bool OpenZip(const std::string& zip_path, const std::string& root);
  static void CloseZip();
  static bool HasZip();
  // A path to a file; from the zip when one is open and holds it, else from the file system.
  static bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes);
  static bool Exists(const std::string& path);
};

// Joins with '/', turns '\' into '/', and folds "." and ".." parts (never above the first part).
std::string NormalizePath(const std::string& path);

}  // namespace ui
