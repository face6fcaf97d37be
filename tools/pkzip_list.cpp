/*
 * Turns list text into names, matches them against the entries of a zip layout and has the archive
 * rewritten without the matches. RemoveListed drives the work: it reads the layout, lets
 * ChooseEntries turn the names into one flag per entry, and opens the sink only once that has
 * succeeded. In table mode both sides are compared as upper-case keys, in whole mode as raw bytes.
 * ParseList and UnescapePathWord stand apart, decoding text for callers.
 */
#include "tools/pkzip_list.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "archive/entry_table.h"
#include "archive/zip_rewrite.h"
#include "dos/dos_names.h"
#include "text/cp437.h"
#include "text/fixed_text.h"

namespace pkzip {

namespace {

// The most bytes of an entry's name that korvan's reader takes, and that its
// entry table keeps.
constexpr std::size_t kReadNameBytes = 255;
constexpr std::size_t kTableNameBytes = korvan::NameText::kCapacity;

}  // namespace

std::string Shown(std::string_view name, NameMatch match) {
  std::string shown = "\"";
  if (match == NameMatch::kWhole) {
    shown += korvan::ShownEntryName(name);
  } else {
    korvan::AppendNameAsUtf8(shown, name);
  }
  return shown + "\"";
}

// A final line ending adds no name, but a blank line between others does: "A\r\n\r\nB\n" gives
// "A", "" and "B", and ChooseEntries then refuses the empty one.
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

// The cut to 255 bytes comes before the search for "/", so a later slash has no effect.
// "docs/longfilename.txt" gives "LONGFILENAME", and so does "docs/longfilename.doc"; such entries
// share one key.
std::string TableKey(std::string_view rawName) {
  return korvan::DosUpper(korvan::EntryBaseName(rawName.substr(0, kReadNameBytes)).substr(0, kTableNameBytes));
}

bool ChooseEntries(const korvan::ZipLayout& layout, const std::vector<std::string>& names, std::vector<bool>& removed,
                   std::string& error, NameMatch match) {
  // A listed name is not shortened or stripped of directories as an entry's is, so in table mode
  // one that contains "/" matches nothing.
  auto keyOfName = [match](const std::string& name) {
    return match == NameMatch::kWhole ? name : korvan::DosUpper(name);
  };
  auto keyOfEntry = [match](std::string_view raw) {
    return match == NameMatch::kWhole ? std::string(raw) : TableKey(raw);
  };
  if (names.empty()) {
    error = "the list names no entry";
    return false;
  }
  // The keys in list order; the first name whose key comes again is the one
  // listed twice.
  std::unordered_map<std::string, std::size_t> slotOf;  // key -> its place in names
  slotOf.reserve(names.size());
  std::vector<std::string> keys;
  keys.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty()) {
      error = "the list holds an empty line";
      return false;
    }
    std::string key = keyOfName(name);
    // The key is copied here, not moved, because keys still needs it below.
    if (!slotOf.emplace(key, i).second) {
      error = Shown(name, match) + " is listed twice";
      return false;
    }
    keys.push_back(std::move(key));
  }

  // For each listed name: how many entries it stands for, and the first.
  std::vector<std::size_t> count(names.size(), 0), first(names.size(), 0);
  for (std::size_t i = 0; i < layout.entries.size(); ++i) {
    auto slot = slotOf.find(keyOfEntry(layout.Name(layout.entries[i])));
    if (slot == slotOf.end()) continue;
    // With matches at entries 2 and 5, first stays 2 and count reaches 2, which is refused below.
    if (count[slot->second]++ == 0) first[slot->second] = i;
  }
  // A name that stands for no entry, or for several: the first of them in
  // the order of their keys is told.
  if (std::any_of(count.begin(), count.end(), [](std::size_t c) { return c != 1; })) {
    std::vector<std::size_t> byKey(names.size());
    std::iota(byKey.begin(), byKey.end(), std::size_t{0});
    std::sort(byKey.begin(), byKey.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    for (std::size_t slot : byKey) {
      if (count[slot] == 0) {
        error = Shown(names[slot], match) + " stands for no entry";
        return false;
      }
      if (count[slot] > 1) {
        error = Shown(names[slot], match) + " stands for " + std::to_string(count[slot]) + " entries";
        return false;
      }
    }
  }
  removed.assign(layout.entries.size(), false);
  // Here each name has exactly one entry, and no two names share one, so as many flags are set as
  // there are names. That is why comparing the sizes below detects a list that covers the whole
  // archive.
  for (std::size_t slot = 0; slot < names.size(); ++slot) removed[first[slot]] = true;
  if (names.size() == layout.entries.size()) {
    error = "the list would remove every entry";
    return false;
  }
  return true;
}

Outcome RemoveListed(korvan::ByteSource& source, const std::vector<std::string>& names,
                     const std::function<korvan::ByteSink*()>& openSink, std::size_t& removedCount, std::string& error,
                     NameMatch match) {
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
  if (!ChooseEntries(layout, names, removed, error, match)) return Outcome::kRefused;
  korvan::ByteSink* sink = openSink();
  // No reason is set here, so it has to come from openSink.
  if (sink == nullptr) return Outcome::kFailed;
  if (!korvan::RewriteWithout(source, layout, removed, *sink, error)) return Outcome::kFailed;
  // Counted only after the rewrite succeeds; every other outcome leaves removedCount at 0.
  for (bool r : removed) removedCount += r;
  return Outcome::kDone;
}

// "%2F" becomes 2 * 16 + 15 = 47, the byte "/". On false, path may hold the part decoded so far.
bool UnescapePathWord(std::string_view word, std::string& path) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  path.clear();
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      path += word[i];
      continue;
    }
    // The "%" itself counts among the three bytes needed: in "a%4" only two are left, so it is
    // refused before reading past the end.
    if (word.size() - i < 3) return false;
    const int high = hex(word[i + 1]), low = hex(word[i + 2]);
    if (high < 0 || low < 0) return false;
    path += static_cast<char>(high * 16 + low);
    // Decoded bytes are not scanned again: "%2541" gives "%41", not "A".
    i += 2;
  }
  return !path.empty();
}

}  // namespace pkzip
