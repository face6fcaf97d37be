// What a run decides, told as it is decided: one outcome for each entry and
// each directory, one end for each archive, one end of the run. Both modes
// tell the same Outcomes at the point of each decision; a ReportWriter gives
// them their form on standard output (the text lines, or JSON Lines), and
// the tally behind the summary and the progress line counts them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/platform.h"
#include "report/report.h"

namespace korvan {

// What became of an entry's file, or of a directory the archive names.
enum class Action {
  kDeleted,  // the file (or the link) is erased, the directory removed
  kTrashed,  // the file is moved to the trash
  kMarked,   // under -d: the entry is marked to leave the archive
  kKept,     // the file stays; the reason says why
};

// Why a file or a directory stays.
enum class KeptReason {
  kNone,
  kNotFound,             // no file (or no one file) of the entry's name
  kDiffers,              // it differs from the entry (see difference)
  kChanged,              // it changed between the comparison and the action
  kUnreadable,           // the file could not be read for its comparison
  kDirectoryUnreadable,  // a directory on the way to it could not be read
  kEntryUnreadable,      // the entry could not be read
  kReadOnly,             // the file is read-only
  kTest,                 // under -t nothing is done
  kDeclined,             // under -v the answer was no
  kProtected,     // it may not stand for the entry (the archive itself, the list, a file that stands for another entry)
  kStillToRead,   // it is an archive the run has still to read
  kDamagedEntry,  // the entry's local record is damaged
  kNotRegular,    // a device, FIFO or socket entry: never deleted
  kCannotDelete,  // the host refused the erase
  kNoTrash,       // under --trash: no trash on the file's own file system can take it
  kNotEmpty,      // a directory that still holds something
};

// One entry's (or one directory's) outcome. The views need to live only
// for the call.
struct EntryOutcome {
  bool directory = false;  // a directory that the archive names
  std::string_view entry;  // the entry's name as the archive holds it (raw bytes)
  // The host path of the file found, as pathBase (a directory with its
  // separator, or empty) and path below it; path is empty when none was.
  std::string_view pathBase;
  std::string_view path;
  Action action = Action::kKept;
  KeptReason reason = KeptReason::kNone;
  // The comparison's result: "" when no file was compared, "none" when the
  // file agrees, else what differs ("size", "date", "time", "crc",
  // "content", "link", "changed", "unreadable", "entry_unreadable").
  std::string_view difference;
  const FileIdentity* file = nullptr;  // the file compared: its size and time
  // The report's words that end the entry's line.
  std::string_view text;
};

// One archive's end.
struct ArchiveEnd {
  bool readInFull = true;       // every entry of it was read
  bool processedInFull = true;  // read, compared, acted on and, under -d, cleaned: exit code 0 for it
  bool cleaned = false;         // under -d: marked entries left the archive, or it went whole
  // Why it was not read in full, or under -d not cleaned, in the report's
  // words: UTF-8 in long-name mode, code page 437 in DOS mode. In long-name
  // mode under -d -t, what the real run would do, where it would change it.
  std::string why;
};

// The counts of a run, for the summary.
struct Tally {
  std::uint64_t archivesInFull = 0, archivesNotInFull = 0;
  std::uint64_t entriesCompared = 0;  // entries whose outcome is told
  std::uint64_t deleted = 0, trashed = 0, marked = 0, directoriesRemoved = 0;
  std::uint64_t keptChanged = 0, keptNotFound = 0, keptDiffers = 0, keptOther = 0;
  std::uint64_t ActedOn() const { return deleted + trashed + marked + directoriesRemoved; }
};

// A form of the report on standard output.
class ReportWriter {
 public:
  virtual ~ReportWriter() = default;
  virtual void BeginArchive(std::string_view archivePath) = 0;
  virtual void Entry(const EntryOutcome& outcome) = 0;
  virtual void EndArchive(const ArchiveEnd& end) = 0;
  virtual void EndRun(const Tally& tally, int exitCode) = 0;
  // True when the text report is written: false for a form that takes its
  // place, which silences the text.
  virtual bool WritesText() const = 0;
};

// The text report: each entry's line ends with its words, as it always has.
class TextReportWriter final : public ReportWriter {
 public:
  explicit TextReportWriter(Report& report) : report_(report) {}
  void BeginArchive(std::string_view) override {}
  void Entry(const EntryOutcome& outcome) override;
  void EndArchive(const ArchiveEnd&) override {}
  void EndRun(const Tally&, int) override {}
  bool WritesText() const override { return true; }

 private:
  Report& report_;
};

// JSON Lines: one object per entry, per directory, per archive and one at
// the end. Names are the host's bytes: as UTF-8 when they are, else the
// string holds U+FFFD for each byte that is not and a field of the same
// name with "_base64" after it holds the bytes. utf8Names: names are the
// host's bytes (long-name mode); else they are code page 437 (DOS mode).
class JsonReportWriter final : public ReportWriter {
 public:
  JsonReportWriter(Platform& platform, bool utf8Names) : platform_(platform), utf8Names_(utf8Names) {}
  void BeginArchive(std::string_view archivePath) override { archive_ = std::string(archivePath); }
  void Entry(const EntryOutcome& outcome) override;
  void EndArchive(const ArchiveEnd& end) override;
  void EndRun(const Tally& tally, int exitCode) override;
  bool WritesText() const override { return false; }

 private:
  void WriteLine(const std::string& line);
  void AddName(std::string& line, std::string_view key, std::string_view bytes) const;
  Platform& platform_;
  bool utf8Names_;
  std::string archive_;
};

// A JSON string of UTF-8 text (quotes included): every byte outside the
// printable ASCII escaped as \u, each byte that is not part of UTF-8 as
// U+FFFD.
std::string JsonString(std::string_view utf8);
std::string Base64(std::string_view bytes);

// The progress line on standard error's terminal, while a run goes on for
// longer than a threshold (a second): the archive, the entries compared and
// the files acted on, at most ten times a second. Never shown when standard
// error is no terminal.
class Progress {
 public:
  // afterMilliseconds: how long a run goes on before the line shows.
  Progress(Console& console, std::uint64_t afterMilliseconds);
  void Update(std::string_view archiveShown, const Tally& tally);
  void Clear();

 private:
  Console& console_;
  bool enabled_;
  std::uint64_t start_, after_;
  std::uint64_t last_ = 0;
  bool shown_ = false;
};

// How long a run goes on before progress shows: a second, or the
// milliseconds that KORVAN_PROGRESS_AFTER_MS gives (for tests).
std::uint64_t ProgressThreshold(Process& process);

// What the ladders of both modes tell: each outcome goes to the writer,
// into the tally and to the progress line.
class Outcomes {
 public:
  explicit Outcomes(ReportWriter& writer, Progress* progress = nullptr) : writer_(writer), progress_(progress) {}
  // archiveShown: the archive's name as the progress line shows it (UTF-8).
  void BeginArchive(std::string_view archivePath, std::string_view archiveShown);
  void Entry(const EntryOutcome& outcome);
  void EndArchive(const ArchiveEnd& end);
  // The progress line goes; the writer ends its report.
  void EndRun(int exitCode);
  const Tally& Counts() const { return tally_; }
  bool WritesText() const { return writer_.WritesText(); }

 private:
  ReportWriter& writer_;
  Progress* progress_;
  Tally tally_;
  std::string archiveShown_;
};

// The words of the last line of a report's text (the words Report::Capture
// kept), without the name that begins it and the blanks and " -- " after
// the name: "ZIPing  -- ZIP file has changed, not cleaned".
std::string LastWordsAfter(std::string_view text, std::string_view name);

// The summary of a run, for standard error: ASCII lines, no line ends.
std::vector<std::string> SummaryLines(const Tally& tally);

// A text report writer and Outcomes over it, for a caller that gives none.
struct TextOutcomes {
  explicit TextOutcomes(Report& report) : writer(report), outcomes(writer) {}
  TextOutcomes(const TextOutcomes&) = delete;
  TextOutcomes& operator=(const TextOutcomes&) = delete;
  TextReportWriter writer;
  Outcomes outcomes;
};

}  // namespace korvan
