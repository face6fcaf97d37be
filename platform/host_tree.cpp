#include "platform/host_tree.h"

#include <algorithm>

#include "text/crc32.h"
#include "text/glob.h"

namespace korvan {
namespace {

bool IsRegularFile(HostTree& tree, const std::string& path) {
  NodeInfo info;
  return tree.Stat(path, info).ok() && info.kind == NodeKind::kRegular;
}

// The files that a form names as a pattern; a form without pattern
// characters names none this way.
std::vector<std::string> ExpandPattern(HostTree& tree, const std::string& form) {
  std::vector<std::string> found;
  const std::size_t slash = form.find_last_of(tree.Separators());
  const std::string prefix = slash == std::string::npos ? std::string() : form.substr(0, slash + 1);
  const std::string last = form.substr(prefix.size());
  if (last.empty() || !HasGlobCharacters(last)) return found;
  std::vector<std::string> names;
  if (!tree.ListDirectory(prefix, names).ok()) return found;
  for (const std::string& name : names) {
    if (name == "." || name == ".." || !GlobMatch(last, name)) continue;
    std::string path = prefix + name;
    if (IsRegularFile(tree, path)) found.push_back(std::move(path));
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace

std::vector<std::string> ExpandTemplate(HostTree& tree, std::string_view templatePath) {
  const std::vector<std::string> forms = TemplateForms(templatePath, tree.Separators());
  // A form that names a file is that file, whatever characters it holds:
  // "report [final].zip" is never the pattern that matches "report f.zip"
  // while it is there itself (a name the shell expanded, say).
  for (const std::string& form : forms) {
    const std::size_t slash = form.find_last_of(tree.Separators());
    if (slash + 1 != form.size() && IsRegularFile(tree, form)) return {form};
  }
  for (const std::string& form : forms) {
    std::vector<std::string> found = ExpandPattern(tree, form);
    if (!found.empty()) return found;
  }
  return {};
}

std::vector<std::string> ExpandTemplates(HostTree& tree, const std::vector<std::string>& templates) {
  std::vector<std::string> all;
  for (const std::string& t : templates) {
    std::vector<std::string> found = ExpandTemplate(tree, t);
    all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  std::sort(all.begin(), all.end());
  // Two templates may name the same path, and unique drops only neighbours, so the sort must come
  // first.
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

HostStatus FileCrc32(BaseDirectory& base, std::string_view entryPath, const FileIdentity& expected,
                     std::uint32_t& crc) {
  std::uint32_t running = 0;
  HostStatus status = base.ReadFile(entryPath, expected, [&running](std::span<const unsigned char> block) {
    running = Crc32Update(running, block.data(), block.size());
  });
  if (status.ok()) crc = running;
  return status;
}

}  // namespace korvan

namespace korvan {

bool HostTree::HostTimeOfDosTime(std::uint16_t date, std::uint16_t time, std::int64_t& seconds) {
  // Days from the civil date, for the proleptic Gregorian calendar.
  std::int64_t y = (date >> 9) + 1980;
  const unsigned m = (date >> 5) & 15, d = date & 31;
  if (m < 1 || m > 12 || d < 1) return false;
  // Counts years from March, so that the leap day falls at a year's end: January and February
  // belong to the year before. For the first day of 1980, y becomes 1979, era 4, yoe 379, doy 306
  // and doe 138732, which gives 3652 days since the epoch.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
  seconds = days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 63) * 60 + (time & 31) * 2;
  return true;
}

}  // namespace korvan
