// What korvan hands the archiver besides its command line, and what the
// archiver's exit status tells korvan back.
//
// The marked files: for each entry that the archiver is to remove, the file
// that was compared with it and vouches for it, by path and identity. korvan
// writes them to a file of its own, one a line, as
//   <identity> <path>
// (the identity as FormatFileIdentity writes it, the path with every byte
// outside the printable ASCII, and the blank and "%", as "%" and two hex
// digits), each line ended by LF, in the order of the list of names; the
// variable kMarkedFilesVariable names that file, in the same escaped form.
// The archiver checks each file again just before the new archive replaces
// the old one, and replaces nothing when one is not the file compared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace korvan {

inline constexpr const char* kMarkedFilesVariable = "KORVAN_MARKED_FILES";

struct MarkedFile {
  // A DOS path (code page 437) for an archiver run on DOS names, a host path
  // for one run on whole names.
  std::string path;
  FileIdentity identity;
  friend bool operator==(const MarkedFile&, const MarkedFile&) = default;
};

// The archiver's exit status, as far as korvan tells the cases apart.
namespace archiver_exit {
inline constexpr int kDone = 0;
// A marked file is no longer the file compared: the archive is not changed.
inline constexpr int kMarkedFileChanged = 4;
// The new archive is in place, and then a stop signal came: the change is
// done, and the run is to stop.
inline constexpr int kDoneThenStopped = 5;
}  // namespace archiver_exit

// A path as one word of printable ASCII without blanks: every other byte,
// and "%", as "%" and two upper-case hex digits.
std::string EscapePath(std::string_view path);
// The path of such a word; nothing for a text that is no such word (a "%"
// without two hex digits after it, a byte that would have been escaped) or
// that gives an empty path.
std::optional<std::string> UnescapePath(std::string_view word);

std::string FormatMarkedFiles(const std::vector<MarkedFile>& files);
// Nothing for a text that is not exactly such a list: every line ended by
// LF, each an identity, one blank and an escaped path. An empty text is an
// empty list.
std::optional<std::vector<MarkedFile>> ParseMarkedFiles(std::string_view text);

}  // namespace korvan
