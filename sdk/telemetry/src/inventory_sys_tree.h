// Read-only view of the machine's system files (/proc, /sys, /etc, /run) below a root folder.
// The inventory reads every fact through one of these, so tests point it at a fixture tree.
// Holds no open files; any thread may use its own instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telemetry {

class CSysTree {
 public:
  // root: folder that stands for "/"; empty or "/" is the running machine.
  explicit CSysTree(std::string root = "/");

  // True when the tree is the running machine (live sockets and process facts may be used).
  bool IsLive() const { return live_; }
  const std::string& Root() const { return root_; }
  // Absolute path of rel ("proc/cpuinfo") below the root.
  std::string Path(const std::string& rel) const;

  // Whole file (at most maxBytes); false when it cannot be opened or read (for example
  // readable by root only).
  bool ReadText(const std::string& rel, std::string& out, size_t maxBytes = 1 << 20) const;
  bool ReadBytes(const std::string& rel, std::vector<uint8_t>& out, size_t maxBytes = 1 << 20) const;
  // First line of the file, white space trimmed at both ends; false as ReadText.
  bool ReadLine(const std::string& rel, std::string& out) const;
  bool Exists(const std::string& rel) const;
  bool IsDirectory(const std::string& rel) const;
  // Names in a folder, sorted, without "." and ".."; empty when it cannot be listed.
  std::vector<std::string> List(const std::string& rel) const;
  // Last part of the target of a symbolic link ("virtio_net" for .../drivers/virtio_net);
  // empty when rel is no link.
  std::string LinkName(const std::string& rel) const;

 private:
  std::string root_;  // without a trailing "/"; empty for the running machine
  bool live_;
};

// Text with blanks, tabs, line feeds and carriage returns removed from both ends.
std::string TrimText(const std::string& text);

}  // namespace telemetry
