#include "res_reader.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace ui {
namespace {
struct ZipState {
  unzFile zip = nullptr;
  std::string root;      // normalised, ends with '/'
  uint64_t archive = 0;  // the archive's size in bytes
};
ZipState& Zip() {
  static ZipState z;
  return z;
}

// No resource of a theme comes near this; an entry claiming more is damaged or hostile.
constexpr uint64_t kMaxEntryBytes = 64ull << 20;
constexpr size_t kChunk = 64 << 10;

bool IsFolderName(const std::string& entry) { return entry.empty() || entry.back() == '/'; }

bool ZipRead(const std::string& entry, std::vector<uint8_t>* bytes) {
  unzFile z = Zip().zip;
  if (IsFolderName(entry) || unzLocateFile(z, entry.c_str(), 1) != UNZ_OK) return false;
  unz_file_info64 info;
  char name[1024];
  if (unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  // A folder entry is no file; sizes the archive cannot hold are refused before anything is read.
  if (IsFolderName(name) || info.uncompressed_size > kMaxEntryBytes || info.compressed_size > Zip().archive)
    return false;
  if (unzOpenCurrentFile(z) != UNZ_OK) return false;
  // Read in pieces: the buffer grows with what the entry really holds, never by its claim alone.
  std::vector<uint8_t> out;
  bool ok = true;
  for (;;) {
    size_t at = out.size();
    out.resize(at + kChunk);
    int got = unzReadCurrentFile(z, out.data() + at, static_cast<unsigned>(kChunk));
    if (got < 0) ok = false;
    out.resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got <= 0 || out.size() > info.uncompressed_size) break;
  }
  unzCloseCurrentFile(z);
  if (!ok || out.size() != info.uncompressed_size) return false;
  if (bytes) *bytes = std::move(out);
  return true;
}

// A regular file of the disk, read whole; a folder or anything else that is not a file is none.
bool DiskRead(const std::string& path, std::vector<uint8_t>* bytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  std::vector<uint8_t> out;
  bool ok = true;
  for (;;) {
    size_t at = out.size();
    out.resize(at + kChunk);
    ssize_t got = read(fd, out.data() + at, kChunk);
    if (got < 0 && errno == EINTR) {
      out.resize(at);
      continue;
    }
    if (got < 0) ok = false;
    out.resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
    if (got <= 0) break;
  }
  close(fd);
  if (!ok) return false;
  if (bytes) *bytes = std::move(out);
  return true;
}

bool DiskExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
  struct stat st {};
  Zip().archive = stat(zip_path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  Zip().root = NormalizePath(root);
  if (!Zip().root.empty() && Zip().root.back() != '/') Zip().root += '/';
  return true;
}

void ResReader::CloseZip() {
  if (Zip().zip) unzClose(Zip().zip);
  Zip().zip = nullptr;
  Zip().root.clear();
  Zip().archive = 0;
}

bool ResReader::HasZip() { return Zip().zip != nullptr; }

bool ResReader::ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  if (Zip().zip) {
    for (const auto& entry : EntriesFor(path))
      if (ZipRead(entry, bytes)) return true;
  }
  return DiskRead(path, bytes);
}

bool ResReader::Exists(const std::string& path) {
  if (Zip().zip) {
    for (const auto& entry : EntriesFor(path))
      if (!IsFolderName(entry) && unzLocateFile(Zip().zip, entry.c_str(), 1) == UNZ_OK) return true;
  }
  return DiskExists(path);
}

}  // namespace ui
