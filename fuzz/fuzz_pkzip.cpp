// Fuzzes the archiver stand-in's decision and raw copy: the input is an
// archive, and its last bytes pick a list of names (names of its entries,
// in other cases, repeated, or unknown). A refusal or failure must write
// nothing; a success must give a complete archive whose entries are the
// old ones less the listed ones, each kept entry's local record byte for
// byte, and the archive comment kept.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/memory_bytes.h"
#include "archive/zip_layout.h"
#include "dos/dos_names.h"
#include "fuzz_support.h"
#include "tools/pkzip_list.h"

namespace {

using namespace korvan;
using fuzz::Require;

// Each entry's local record by raw name; repeated names keep every record.
std::multimap<std::string, std::string> Records(const ZipLayout& layout, const std::string& bytes) {
  std::multimap<std::string, std::string> out;
  for (const LayoutEntry& e : layout.entries) {
    out.emplace(std::string(layout.Name(e)), bytes.substr(e.localOffset, e.localEnd - e.localOffset));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  MemoryByteSource source(bytes);
  const ZipLayout before = ReadZipLayout(source);

  // The list: for each entry, a pick from the input's last bytes. The
  // first of them also chooses the form: DOS table names, or whole names
  // matched exactly.
  std::vector<std::string> names;
  const std::uint8_t* picks = size >= 8 ? data + size - 8 : data;
  const std::size_t pickCount = std::min<std::size_t>(size, 8);
  const pkzip::NameMatch match =
      pickCount > 0 && (picks[0] & 0x20) ? pkzip::NameMatch::kWhole : pkzip::NameMatch::kTable;
  // What a listed name or an entry's raw name is matched by in that form.
  auto listedKey = [match](const std::string& name) {
    return match == pkzip::NameMatch::kWhole ? name : DosUpper(name);
  };
  auto entryKey = [match](std::string_view raw) {
    return match == pkzip::NameMatch::kWhole ? std::string(raw) : pkzip::TableKey(raw);
  };
  for (std::size_t i = 0; i < before.entries.size() && pickCount > 0; ++i) {
    std::uint8_t pick = static_cast<std::uint8_t>(picks[i % pickCount] >> (i % 3));
    std::string key = entryKey(before.Name(before.entries[i]));
    switch (pick % 6) {
      case 0:
      case 1:
        names.push_back(key);
        break;
      case 2: {
        std::string lower = key;
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        names.push_back(lower);
        break;
      }
      case 3:
        if (pick & 0x40) names.push_back(key + key);
        if (pick & 0x80) names.push_back(key);
        break;
      default:
        break;
    }
  }
  if (pickCount > 0 && (picks[0] & 0x10)) names.push_back("NOT-THERE");

  MemoryByteSink sink(bytes);
  bool opened = false;
  std::size_t removedCount = 0;
  std::string error;
  const pkzip::Outcome outcome = pkzip::RemoveListed(
      source, names,
      [&]() -> ByteSink* {
        opened = true;
        return &sink;
      },
      removedCount, error, match);

  Require(!sink.copiedOutside, "a copy stays within the archive");
  if (outcome != pkzip::Outcome::kDone) {
    Require(!error.empty(), "a refusal says why");
    if (outcome == pkzip::Outcome::kRefused) Require(!opened && sink.bytes.empty(), "a refusal writes nothing");
    return 0;
  }
  Require(before.Rewritable(), "only a complete archive is rewritten");
  Require(removedCount > 0 && removedCount < before.entries.size(), "some, not all, entries go");

  // Which entries the list stood for: each listed key stands for one entry.
  std::map<std::string, int> listed;
  for (const std::string& name : names) ++listed[listedKey(name)];
  std::multimap<std::string, std::string> expected;
  std::size_t removedSeen = 0;
  for (const LayoutEntry& e : before.entries) {
    std::string name(before.Name(e));
    auto it = listed.find(entryKey(name));
    if (it != listed.end()) {
      Require(it->second == 1, "a name listed twice is refused");
      ++removedSeen;
      continue;
    }
    expected.emplace(name, bytes.substr(e.localOffset, e.localEnd - e.localOffset));
  }
  Require(removedSeen == removedCount, "the listed entries go");

  MemoryByteSource again(sink.bytes);
  const ZipLayout after = ReadZipLayout(again);
  Require(after.complete, "the new archive is complete");
  Require(after.entries.size() == before.entries.size() - removedCount, "the new archive holds the rest");
  Require(Records(after, sink.bytes) == expected, "every kept entry's record stays byte for byte");
  Require(sink.bytes.compare(after.CommentOffset(), after.commentLength, bytes, before.CommentOffset(),
                             before.commentLength) == 0 &&
              after.commentLength == before.commentLength,
          "the comment stays");
  return 0;
}
