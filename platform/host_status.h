// The one answer that every part of the host contract gives: a DOS error
// code (0 for success; korvan's own codes above 0xFF for what DOS has no code
// for) and, where the host has them, its own words for the failure (its error
// text, or a sentence of the host's about what went wrong), which the
// archiver stand-in writes in its messages. Success carries no words, so it
// costs no more than an empty string.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "dos/dos.h"

namespace korvan {

class [[nodiscard]] HostStatus {
 public:
  HostStatus() = default;
  // A DOS code is a status, so that `return dos_error::kAccessDenied;` says
  // what it means.
  // NOLINTNEXTLINE(google-explicit-constructor,hicpp-explicit-conversions)
  HostStatus(DosError code) : code_(code) {}
  HostStatus(DosError code, std::string words) : code_(code), words_(std::move(words)) {}

  DosError code() const { return code_; }
  // The host's words for the failure; empty on success and where the host
  // gave none.
  const std::string& words() const { return words_; }

  bool ok() const { return code_ == dos_error::kNone; }
  // No such file, or no such path: a name missing on the way or at the end
  // (for the host tree also a symbolic link there, or not the kind asked for).
  bool NotFound() const { return code_ == dos_error::kFileNotFound || code_ == dos_error::kPathNotFound; }
  // The file is there but no longer the one given.
  bool Changed() const { return code_ == dos_error::kFileChanged; }
  // A directory that still holds something.
  bool NotEmpty() const { return code_ == dos_error::kDirectoryNotEmpty; }
  // No trash on the file's own file system can take it; the file stays.
  bool NoTrash() const { return code_ == dos_error::kNoTrash; }
  // The host cannot do this here at all; nothing changed.
  bool Unsupported() const { return code_ == dos_error::kUnsupported; }
  // Any other failure of the host.
  bool Failed() const { return !ok() && !NotFound() && !Changed() && !NotEmpty() && !NoTrash() && !Unsupported(); }

  // The DOS code is what DOS mode compares: its reports are made of them.
  friend bool operator==(const HostStatus& status, DosError code) { return status.code_ == code; }

  // The same failure with words that say more: the context first, then the
  // host's own words.
  HostStatus& Prefix(std::string_view context) {
    words_.insert(0, context);
    return *this;
  }

 private:
  DosError code_ = dos_error::kNone;
  std::string words_;
};

// For a caller that speaks in success and words: true when the status is ok,
// else false with the host's words put in words.
inline bool Succeeded(const HostStatus& status, std::string& words) {
  if (status.ok()) return true;
  words = status.words();
  return false;
}

}  // namespace korvan
