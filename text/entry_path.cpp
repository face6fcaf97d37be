/*
 * Accepts or rejects an archive entry name by cheap whole-name checks first, then by walking its
 * components between slashes.
 */
#include "text/entry_path.h"

namespace korvan {

bool IsSearchableEntryPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (char c : path) {
    if (c == '\\' || c == '\0') return false;
  }
  const char first = path.front();
  if (path.size() >= 2 && path[1] == ':' && ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view component =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // For "a/" the second round starts at the end of the path, where substr gives an empty
    // component, so the name is rejected.
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace korvan
