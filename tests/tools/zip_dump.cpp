// zip_dump FILE [DOSPATH]: loads FILE into the fake host as DOSPATH (by
// default .\ARCHIVE.ZIP), runs the ZIP directory reader over it and prints
// what it found (see zip_dump.h).
#include "tests/tools/zip_dump.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: zip_dump FILE [DOSPATH]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zip_dump: cannot read %s\n", argv[1]);
    return 2;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out = argc == 3 ? korvan::tools::DumpZipDirectory(std::move(bytes), argv[2])
                              : korvan::tools::DumpZipDirectory(std::move(bytes));
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
