// A freedesktop.org trash directory read as a program that restores from it
// reads it, for the tests of a POSIX host's trash (and of Wine's Recycle
// Bin, which is such a trash).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvan::testing {

struct TrashEntry {
  std::string name;   // in files/ (and, with ".trashinfo", in info/)
  std::string path;   // the Path key, percent-decoded
  std::string date;   // the DeletionDate key
  std::string info;   // the whole .trashinfo
  std::string bytes;  // the file's bytes in files/
};

inline std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every entry of a trash, in order of its name; none when it has no info/.
inline std::vector<TrashEntry> ReadTrash(const std::string& trash) {
  namespace fs = std::filesystem;
  std::vector<TrashEntry> out;
  std::error_code ignored;
  for (const auto& e : fs::directory_iterator(fs::path(trash) / "info", ignored)) {
    const std::string file = e.path().filename().string();
    const std::string suffix = ".trashinfo";
    if (file.size() <= suffix.size() || file.substr(file.size() - suffix.size()) != suffix) continue;
    TrashEntry entry;
    entry.name = file.substr(0, file.size() - suffix.size());
    entry.info = FileBytes(e.path());
    std::istringstream lines(entry.info);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Path=", 0) == 0) entry.path = PercentDecoded(line.substr(5));
      if (line.rfind("DeletionDate=", 0) == 0) entry.date = line.substr(13);
    }
    entry.bytes = FileBytes(fs::path(trash) / "files" / entry.name);
    out.push_back(std::move(entry));
  }
  std::sort(out.begin(), out.end(), [](const TrashEntry& a, const TrashEntry& b) { return a.name < b.name; });
  return out;
}

}  // namespace korvan::testing
