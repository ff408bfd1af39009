// A stand-in for the client's installer in tests: records the arguments it was started with in
// "<its own path>.args" (their count, then one per line) and ends with status 0.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  std::string record = std::string(argv[0]) + ".args";
  FILE* f = std::fopen(record.c_str(), "w");
  if (!f) return 0;
  std::fprintf(f, "%d\n", argc);
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return 0;
}
