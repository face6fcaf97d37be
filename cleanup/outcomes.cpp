/*
 * Counts each outcome of a run in a tally and passes it on to a writer, which either ends the open
 * text line or writes one JSON object to a line. Outcomes is the entrance: the matching tells it
 * each entry, and it counts first, writes next and refreshes the progress line last, so that all
 * three agree. The progress line shows on a terminal alone, after a wait that the environment can
 * set, and is taken away before the run's closing words. The rest turns names, numbers and
 * captured report text into the strings that these outputs need.
 */
#include "cleanup/outcomes.h"

#include <charconv>

#include "cleanup/words_of.h"
#include "text/cp437.h"
#include "text/utf8.h"

namespace korvan {
namespace {

// How often the progress line may change: ten times a second.
constexpr std::uint64_t kProgressInterval = 100;
// The wait in milliseconds before the first progress line, used when the environment gives no
// usable number.
constexpr std::uint64_t kProgressAfter = 1000;

// The check below holds the rows to the enum's order and names its last value, so an action
// appended to the enum needs a row here and its name there.
constexpr WordOf<Action> kActionWords[] = {
    {Action::kDeleted, "deleted"},
    {Action::kTrashed, "trashed"},
    {Action::kMarked, "marked"},
    {Action::kKept, "kept"},
};
static_assert(InEnumOrder(kActionWords, Action::kKept));

constexpr WordOf<KeptReason> kReasonWords[] = {
    {KeptReason::kNone, ""},
    {KeptReason::kNotFound, "not_found"},
    {KeptReason::kDiffers, "differs"},
    {KeptReason::kChanged, "changed"},
    {KeptReason::kUnreadable, "unreadable"},
    {KeptReason::kDirectoryUnreadable, "directory_unreadable"},
    {KeptReason::kEntryUnreadable, "entry_unreadable"},
    {KeptReason::kReadOnly, "read_only"},
    {KeptReason::kTest, "test"},
    {KeptReason::kDeclined, "declined"},
    {KeptReason::kProtected, "protected"},
    {KeptReason::kStillToRead, "still_to_read"},
    {KeptReason::kDamagedEntry, "damaged_entry"},
    {KeptReason::kNotRegular, "not_regular"},
    {KeptReason::kCannotDelete, "cannot_delete"},
    {KeptReason::kNoTrash, "no_trash"},
    {KeptReason::kNotEmpty, "not_empty"},
};
static_assert(InEnumOrder(kReasonWords, KeptReason::kNotEmpty));

void AppendEscape(std::string& out, unsigned unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 15];
}

void AppendNumber(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room. It writes no closing zero, hence the append up to end.
  char buffer[24];
  char* const end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  out.append(buffer, end);
}

void AddKey(std::string& line, std::string_view key) {
  // A line that holds only its "{" has size 1 and takes no comma; every later key does. The key is
  // not escaped, so it must be free of quotes and backslashes.
  line += line.size() > 1 ? ",\"" : "\"";
  line += key;
  line += "\":";
}

void AddText(std::string& line, std::string_view key, std::string_view utf8) {
  AddKey(line, key);
  line += JsonString(utf8);
}

void AddBool(std::string& line, std::string_view key, bool v) {
  AddKey(line, key);
  line += v ? "true" : "false";
}

void AddCount(std::string& line, std::string_view key, std::uint64_t v) {
  AddKey(line, key);
  AppendNumber(line, static_cast<std::int64_t>(v));
}

}  // namespace

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    std::size_t n = DecodeUtf8At(utf8, i, cp);
    // Zero means that no character could be decoded at i. One byte is then passed over and U+FFFD
    // stands in for it, so the loop moves on whatever the input.
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    i += n;
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      AppendEscape(out, static_cast<unsigned>(cp));
    } else {
      // Beyond 16 bits JSON needs a surrogate pair. For U+1F600, v is 0xF600: its upper bits 0x3D
      // give d83d and its lower ten, 0x200, give de00.
      const char32_t v = cp - 0x10000;
      AppendEscape(out, 0xD800 + static_cast<unsigned>(v >> 10));
      AppendEscape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
    }
  }
  out += '"';
  return out;
}

// Three bytes make four digits, and "=" fills the places that a short last group leaves: "Ma"
// gives "TWE=". The casts to unsigned char keep a byte above 0x7F from spreading its sign over the
// other bits.
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// The matching has already written the name column and any difference, and left the line open; the
// outcome's text ends it.
void TextReportWriter::Entry(const EntryOutcome& outcome) {
  report_.Write(outcome.text);
  report_.LineEnd();
}

void JsonReportWriter::WriteLine(const std::string& line) {
  // ASCII alone, which every host writes as it is.
  CheckIo(platform_, platform_.console.Write(line));
  CheckIo(platform_, platform_.console.Write("\n"));
}

// Names are read as code page 437 unless the writer was set up for UTF-8. In that case a name that
// is not valid UTF-8 loses bytes to U+FFFD in its text, so a second key, such as "path_base64",
// carries the exact bytes.
void JsonReportWriter::AddName(std::string& line, std::string_view key, std::string_view bytes) const {
  if (!utf8Names_) {
    AddText(line, key, Cp437ToUtf8(bytes));
    return;
  }
  AddText(line, key, bytes);
  if (!IsValidUtf8(bytes)) AddText(line, std::string(key) + "_base64", Base64(bytes));
}

// Keys appear only where they apply: a reason for what was kept, a difference where one was told.
// MatchOne points file at its own local search result, so nothing of the outcome may be held
// beyond this call.
void JsonReportWriter::Entry(const EntryOutcome& o) {
  std::string line = "{";
  AddText(line, "type", o.directory ? "directory" : "entry");
  AddName(line, "archive", archive_);
  AddName(line, "entry", o.entry);
  if (!o.path.empty()) AddName(line, "path", std::string(o.pathBase) + std::string(o.path));
  AddText(line, "action", o.directory && o.action == Action::kDeleted ? "removed" : WordFor(kActionWords, o.action));
  if (o.action == Action::kKept) AddText(line, "reason", WordFor(kReasonWords, o.reason));
  if (!o.difference.empty()) AddText(line, "difference", o.difference);
  // The identity was taken when the file was compared, so size and time can be given even for a
  // file that has since been deleted.
  if (o.file != nullptr && !o.directory) {
    AddCount(line, "size", o.file->size);
    AddKey(line, "mtime");
    AppendNumber(line, o.file->modifiedSeconds);
  }
  line += "}";
  WriteLine(line);
}

void JsonReportWriter::EndArchive(const ArchiveEnd& end) {
  std::string line = "{";
  AddText(line, "type", "archive");
  AddName(line, "archive", archive_);
  AddBool(line, "read_in_full", end.readInFull);
  AddBool(line, "processed_in_full", end.processedInFull);
  AddBool(line, "cleaned", end.cleaned);
  if (!end.why.empty()) AddText(line, "why", utf8Names_ ? end.why : Cp437ToUtf8(end.why));
  line += "}";
  WriteLine(line);
}

void JsonReportWriter::EndRun(const Tally& t, int exitCode) {
  std::string line = "{";
  AddText(line, "type", "summary");
  AddCount(line, "exit_code", static_cast<std::uint64_t>(exitCode));
  AddCount(line, "archives_read_in_full", t.archivesInFull);
  AddCount(line, "archives_not_read_in_full", t.archivesNotInFull);
  AddCount(line, "entries", t.entriesCompared);
  AddCount(line, "deleted", t.deleted);
  AddCount(line, "trashed", t.trashed);
  AddCount(line, "marked", t.marked);
  AddCount(line, "directories_removed", t.directoriesRemoved);
  AddCount(line, "kept_changed", t.keptChanged);
  AddCount(line, "kept_not_found", t.keptNotFound);
  AddCount(line, "kept_differs", t.keptDiffers);
  AddCount(line, "kept_other", t.keptOther);
  line += "}";
  WriteLine(line);
}

// The wait counts from this construction, not from each archive. Whether there is a terminal is
// asked once, here.
Progress::Progress(Console& console, std::uint64_t afterMilliseconds)
    : console_(console),
      enabled_(console.ErrorIsTerminal()),
      start_(console.Milliseconds()),
      after_(afterMilliseconds) {}

void Progress::Update(std::string_view archiveShown, const Tally& tally) {
  if (!enabled_) return;
  const std::uint64_t now = console_.Milliseconds();
  if (now - start_ < after_) return;
  // The interval holds only while a line is showing, so the first one comes as soon as the wait is
  // over. With a wait of 1000 from time 5000, an update at 5900 shows nothing, 6000 shows the
  // line, 6050 is passed over and 6100 changes it.
  if (shown_ && now - last_ < kProgressInterval) return;
  std::string line = "korvan: ";
  line += archiveShown;
  line += ": ";
  AppendNumber(line, static_cast<std::int64_t>(tally.entriesCompared));
  line += " entries compared, ";
  AppendNumber(line, static_cast<std::int64_t>(tally.ActedOn()));
  line += " acted on";
  console_.ShowStatus(line);
  shown_ = true;
  last_ = now;
}

void Progress::Clear() {
  // Without a line on show nothing is sent, so a run whose standard error is no terminal stays
  // free of status output.
  if (!shown_) return;
  console_.ShowStatus({});
  shown_ = false;
}

// The first text with the name decides. Its whole value must be a decimal number that fits: "250"
// gives 250 and "0" shows progress at once, while "", "-1" and "250ms" give the default.
std::uint64_t ProgressThreshold(Process& process) {
  // The block's texts, NAME=value, each ended by a zero byte, up to an
  // empty one.
  constexpr std::string_view kName = "KORVAN_PROGRESS_AFTER_MS=";
  const std::vector<std::uint8_t> block = process.EnvironmentBlock();
  const std::string_view texts(reinterpret_cast<const char*>(block.data()), block.size());
  for (std::size_t at = 0; at < texts.size();) {
    std::size_t end = texts.find('\0', at);
    // A last text without its zero byte runs to the block's end; at then passes the size and the
    // loop stops.
    if (end == std::string_view::npos) end = texts.size();
    const std::string_view text = texts.substr(at, end - at);
    if (text.empty()) break;
    if (text.substr(0, kName.size()) == kName) {
      const std::string_view value = text.substr(kName.size());
      std::uint64_t ms = 0;
      const auto [stop, err] = std::from_chars(value.data(), value.data() + value.size(), ms);
      if (value.empty() || err != std::errc() || stop != value.data() + value.size()) return kProgressAfter;
      return ms;
    }
    at = end + 1;
  }
  return kProgressAfter;
}

void Outcomes::BeginArchive(std::string_view archivePath, std::string_view archiveShown) {
  // Kept as a copy, since later updates of the progress line use it after this call has returned.
  archiveShown_ = std::string(archiveShown);
  writer_.BeginArchive(archivePath);
  if (progress_ != nullptr) progress_->Update(archiveShown_, tally_);
}

// An outcome that is not a directory's raises entriesCompared and one further counter: a file not
// found raises keptNotFound, one kept under /T keptOther. A kept directory is written but counted
// nowhere.
void Outcomes::Entry(const EntryOutcome& o) {
  if (!o.directory) ++tally_.entriesCompared;
  switch (o.action) {
    case Action::kDeleted:
      ++(o.directory ? tally_.directoriesRemoved : tally_.deleted);
      break;
    case Action::kTrashed:
      ++tally_.trashed;
      break;
    case Action::kMarked:
      ++tally_.marked;
      break;
    case Action::kKept:
      if (o.directory) break;
      if (o.reason == KeptReason::kChanged) {
        ++tally_.keptChanged;
      } else if (o.reason == KeptReason::kNotFound) {
        ++tally_.keptNotFound;
      } else if (o.reason == KeptReason::kDiffers) {
        ++tally_.keptDiffers;
      } else {
        ++tally_.keptOther;
      }
      break;
  }
  writer_.Entry(o);
  if (progress_ != nullptr) progress_->Update(archiveShown_, tally_);
}

void Outcomes::EndArchive(const ArchiveEnd& end) {
  // Reading alone decides the counter; processedInFull reaches the writer but not the tally.
  ++(end.readInFull ? tally_.archivesInFull : tally_.archivesNotInFull);
  writer_.EndArchive(end);
}

void Outcomes::EndRun(int exitCode) {
  // The status line goes first, so that the closing output does not land on it.
  if (progress_ != nullptr) progress_->Clear();
  writer_.EndRun(tally_, exitCode);
}

std::string LastWordsAfter(std::string_view text, std::string_view name) {
  std::string_view line;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view here = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!here.empty() && here.back() == '\r') here.remove_suffix(1);
    if (here.find_first_not_of(' ') != std::string_view::npos) line = here;
  }
  if (!name.empty() && line.substr(0, name.size()) == name) line.remove_prefix(name.size());
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  // Only the leading dashes go; a later " -- " within the message stays.
  if (line.substr(0, 3) == "-- ") line.remove_prefix(3);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  return std::string(line);
}

// Counts of zero are written too, so the three lines keep their form in every run. They carry no
// line ends; those are left to the caller.
std::vector<std::string> SummaryLines(const Tally& t) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  std::vector<std::string> lines;
  lines.push_back("korvan: " + n(t.deleted) + " files deleted, " + n(t.trashed) + " moved to trash, " + n(t.marked) +
                  " entries marked, " + n(t.directoriesRemoved) + " directories removed");
  lines.push_back("korvan: kept " + n(t.keptChanged) + " changed, " + n(t.keptNotFound) + " not found, " +
                  n(t.keptDiffers) + " differing, " + n(t.keptOther) + " for other reasons");
  lines.push_back("korvan: " + n(t.archivesInFull) + " archives read in full, " + n(t.archivesNotInFull) + " not");
  return lines;
}

}  // namespace korvan
