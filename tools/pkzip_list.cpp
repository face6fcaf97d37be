#include "tools/pkzip_list.h"

#include <map>

#include "archive/zip_rewrite.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "text/fixed_text.h"

namespace pkzip {

namespace {

// The most bytes of an entry's name that korvan's reader takes, and that its
// entry table keeps.
constexpr std::size_t kReadNameBytes = 255;
constexpr std::size_t kTableNameBytes = korvan::NameText::kCapacity;

std::string Shown(std::string_view cp437) { return "\"" + korvan::Cp437ToUtf8(cp437) + "\""; }

}  // namespace

std::vector<std::string> ParseList(std::string_view rest) {
  std::vector<std::string> names;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    names.emplace_back(line);
  }
  return names;
}

std::string TableKey(std::string_view rawName) {
  rawName = rawName.substr(0, kReadNameBytes);
  if (std::size_t slash = rawName.rfind('/'); slash != std::string_view::npos) rawName.remove_prefix(slash + 1);
  return korvan::DosUpper(rawName.substr(0, kTableNameBytes));
}

bool ChooseEntries(const korvan::ZipLayout& layout, const std::vector<std::string>& names, std::vector<bool>& removed,
                   std::string& error) {
  if (names.empty()) {
    error = "the list names no entry";
    return false;
  }
  std::map<std::string, std::string> listed;  // key -> the name as listed
  for (const std::string& name : names) {
    if (name.empty()) {
      error = "the list holds an empty line";
      return false;
    }
    if (!listed.emplace(korvan::DosUpper(name), name).second) {
      error = Shown(name) + " is listed twice";
      return false;
    }
  }

  std::map<std::string, std::vector<std::size_t>> found;  // key -> entries
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    std::string key = TableKey(layout.Name(layout.entries[i]));
    if (listed.count(key) != 0) found[key].push_back(i);
  }
  removed.assign(layout.entries.size(), false);
  std::size_t chosen = 0;
  for (const auto& [key, name] : listed) {
    auto entries = found.find(key);
    if (entries == found.end()) {
      error = Shown(name) + " stands for no entry";
      return false;
    }
    if (entries->second.size() > 1) {
      error = Shown(name) + " stands for " + std::to_string(entries->second.size()) + " entries";
      return false;
    }
    removed[entries->second.front()] = true;
    ++chosen;
  }
  if (chosen == layout.entries.size()) {
    error = "the list would remove every entry";
    return false;
  }
  return true;
}

Outcome RemoveListed(korvan::ByteSource& source, const std::vector<std::string>& names,
                     const std::function<korvan::ByteSink*()>& openSink, std::size_t& removedCount,
                     std::string& error) {
  removedCount = 0;
  const korvan::ZipLayout layout = korvan::ReadZipLayout(source);
  if (layout.readFailed) {
    error = "the archive cannot be read";
    return Outcome::kFailed;
  }
  if (!layout.complete) {
    error = "the archive's entries do not account for all of it (" + std::string(layout.fault) + ")";
    return Outcome::kRefused;
  }
  if (!layout.Rewritable()) {
    error = "the archive begins with bytes of no entry";
    return Outcome::kRefused;
  }
  std::vector<bool> removed;
  if (!ChooseEntries(layout, names, removed, error)) return Outcome::kRefused;
  korvan::ByteSink* sink = openSink();
  if (sink == nullptr) return Outcome::kFailed;
  if (!korvan::RewriteWithout(source, layout, removed, *sink, error)) return Outcome::kFailed;
  for (bool r : removed) removedCount += r;
  return Outcome::kDone;
}

}  // namespace pkzip
