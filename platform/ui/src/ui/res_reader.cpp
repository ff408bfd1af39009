#include "res_reader.h"

#include <minizip/unzip.h>

#include <fstream>
#include <sstream>

namespace ui {
namespace {
struct ZipState {
  unzFile zip = nullptr;
  std::string root;  // normalised, ends with '/'
};
ZipState& Zip() {
  static ZipState z;
  return z;
}

bool ZipRead(const std::string& entry, std::vector<uint8_t>* bytes) {
  unzFile z = Zip().zip;
  if (unzLocateFile(z, entry.c_str(), 1) != UNZ_OK) return false;
  unz_file_info info;
  if (unzGetCurrentFileInfo(z, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  if (unzOpenCurrentFile(z) != UNZ_OK) return false;
  std::vector<uint8_t> out(info.uncompressed_size);
  int got = out.empty() ? 0 : unzReadCurrentFile(z, out.data(), static_cast<unsigned>(out.size()));
  unzCloseCurrentFile(z);
  if (got != static_cast<int>(out.size())) return false;
  if (bytes) *bytes = std::move(out);
  return true;
}

// The entry names a file of the root may have inside the archive.
std::vector<std::string> EntriesFor(const std::string& path) {
  auto& z = Zip();
  std::vector<std::string> names;
  std::string p = NormalizePath(path);
  if (!z.root.empty() && p.compare(0, z.root.size(), z.root) == 0) {
    std::string rel = p.substr(z.root.size());
    names.push_back(rel);
    // Archives packed with the root folder itself as their top folder.
    std::string top = z.root.substr(0, z.root.size() - 1);
    auto slash = top.rfind('/');
    names.push_back((slash == std::string::npos ? top : top.substr(slash + 1)) + "/" + rel);
  } else {
    names.push_back(p);
  }
  return names;
}
}  // namespace

std::string NormalizePath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  bool absolute = !p.empty() && p[0] == '/';
  std::vector<std::string> parts;
  std::stringstream ss(p);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
      continue;
    }
    parts.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  if (!p.empty() && p.back() == '/' && !out.empty() && out.back() != '/') out += '/';
  return out;
}

bool ResReader::OpenZip(const std::string& zip_path, const std::string& root) {
  CloseZip();
  unzFile z = unzOpen64(zip_path.c_str());
  if (!z) return false;
  Zip().zip = z;
  Zip().root = NormalizePath(root);
  if (!Zip().root.empty() && Zip().root.back() != '/') Zip().root += '/';
  return true;
}

void ResReader::CloseZip() {
  if (Zip().zip) unzClose(Zip().zip);
  Zip().zip = nullptr;
  Zip().root.clear();
}

bool ResReader::HasZip() { return Zip().zip != nullptr; }

bool ResReader::ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  if (Zip().zip) {
    for (const auto& entry : EntriesFor(path))
      if (ZipRead(entry, bytes)) return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  if (bytes) *bytes = std::move(out);
  return true;
}

bool ResReader::Exists(const std::string& path) {
  if (Zip().zip) {
    for (const auto& entry : EntriesFor(path))
      if (unzLocateFile(Zip().zip, entry.c_str(), 1) == UNZ_OK) return true;
  }
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

}  // namespace ui
