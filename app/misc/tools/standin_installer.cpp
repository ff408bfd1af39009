// A stand-in for the client's installer in tests: records the arguments it was started with in
// "<its own path>.args" (their count, then one per line) and the descriptors it was handed in
// "<its own path>.fds" (one number per line, ascending), and ends with status 0.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // The descriptors first, before this program opens any of its own.
  std::vector<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd != own) fds.push_back(fd);
    }
    closedir(dir);
  }
  std::sort(fds.begin(), fds.end());
  if (FILE* f = std::fopen((std::string(argv[0]) + ".fds").c_str(), "w")) {
    for (int fd : fds) std::fprintf(f, "%d\n", fd);
    std::fclose(f);
  }
  std::string record = std::string(argv[0]) + ".args";
  FILE* f = std::fopen(record.c_str(), "w");
  if (!f) return 0;
  std::fprintf(f, "%d\n", argc);
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return 0;
}
