// Files by host path, as long-name mode and the archiver stand-in need them,
// and nothing more: DOS paths resolved as korvan resolves them, files by
// host path, their identity, a new file made exclusively beside another or
// among the temporary files, copying a range of one file into another, the
// replace that proves what it replaced, the environment, and the stop
// signals. platform/posix and platform/windows implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "platform/file_identity.h"
#include "platform/host_status.h"

namespace korvan {

using HostFile = std::intptr_t;
inline constexpr HostFile kNoHostFile = -1;

struct HostFileInfo {
  FileIdentity identity;
  bool regular = false;   // a plain file: no directory, device or pipe
  bool writable = false;  // its owner may write it
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// Each operation answers with a HostStatus: its DOS code and the host's words
// for the failure (which the archiver stand-in writes in its messages).
class HostFiles {
 public:
  virtual ~HostFiles() = default;

  // The host path of the existing file or directory that a DOS path (code
  // page 437) names, found through the same DOS view of the host's files as
  // korvan's own.
  virtual HostStatus ResolveDosPath(std::string_view dosPath, std::string& hostPath) = 0;

  virtual HostStatus ReadWholeFile(const std::string& path, std::string& bytes) = 0;
  // The path with every symbolic link followed.
  virtual HostStatus RealPath(const std::string& path, std::string& real) = 0;
  virtual HostStatus OpenForReading(const std::string& path, HostFile& file, HostFileInfo& info) = 0;
  virtual HostStatus Status(const std::string& path, HostFileInfo& info) = 0;
  // The same for the entry of that name itself: a symbolic link is not
  // followed (it is no regular file).
  virtual HostStatus LinkStatus(const std::string& path, HostFileInfo& info) = 0;
  // What an open file is.
  virtual HostStatus StatusOfOpen(HostFile file, HostFileInfo& info) = 0;
  // Reads count bytes at offset; got is fewer only at the end of the file.
  virtual HostStatus ReadAt(HostFile file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) = 0;
  // A new, empty file in the directory of path, made exclusively, that only
  // its owner can read or write.
  virtual HostStatus CreateBeside(const std::string& path, HostFile& file, std::string& created) = 0;
  // A new, empty file of this very name, made exclusively (never through a
  // symbolic link), that only its owner can read or write.
  virtual HostStatus CreateExclusive(const std::string& path, HostFile& file) = 0;
  // A new, empty file among the host's temporary files, made exclusively,
  // that only its owner can read or write; created is its path.
  virtual HostStatus CreateTemporary(HostFile& file, std::string& created) = 0;
  // Sets the file's modification time (its access time too).
  virtual HostStatus SetModifiedTime(const std::string& path, std::int64_t seconds, std::int32_t nanoseconds) = 0;
  // Append to the file written.
  virtual HostStatus Write(HostFile file, const void* data, std::size_t count) = 0;
  virtual HostStatus CopyRange(HostFile from, std::uint64_t offset, HostFile to, std::uint64_t count) = 0;
  // A part of a file.
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
  };
  // Appends the ranges of from, in their order (which is the file's), to
  // the file written, as one sequence of bytes. A host that can writes them
  // from the file's own pages, without copying them through the program;
  // this one reads and writes each. Fails when from holds fewer bytes.
  virtual HostStatus CopyRanges(HostFile from, const std::vector<Range>& ranges, HostFile to) {
    std::vector<char> bytes;
    for (const Range& r : ranges) {
      bytes.resize(static_cast<std::size_t>(r.count));
      std::size_t got = 0;
      if (HostStatus read = ReadAt(from, r.offset, bytes.data(), bytes.size(), got); !read.ok()) return read;
      if (got < bytes.size()) return ArchiveShorter();
      if (HostStatus written = Write(to, bytes.data(), bytes.size()); !written.ok()) return written;
    }
    return {};
  }
  // A file read in ranges that holds fewer bytes than they need.
  static HostStatus ArchiveShorter() { return {dos_error::kReadFault, "the archive has become shorter"}; }
  // Gives the file the owner (where the host lets it) and the mode of info.
  virtual HostStatus KeepModeAndOwner(HostFile file, const HostFileInfo& info) = 0;
  virtual HostStatus Sync(HostFile file) = 0;
  virtual HostStatus Close(HostFile file) = 0;
  enum class Replaced {
    kDone,         // from stands at to; the file that stood there, the expected one, is gone
    kOldKept,      // as kDone, but the file that stood at to could not be removed: status's words say where it is
    kNotTheFile,   // what stood at to is not the expected file: it stands there still, from is left as it was
    kUnsupported,  // the host cannot replace here with proof of what it replaced: nothing changed
    kFailed,       // nothing changed
    kStuck,        // from stands at to, and what stood at to, not the expected file, at from: it could not be put back
  };
  // Puts the file at from in the place of the file at to, but only while
  // the file at to is the expected one: the replace itself proves what it
  // replaced, so that a file moved onto to at any moment is never lost.
  // Both are in one directory; to is no symbolic link. status gets the
  // host's answer for every outcome but kDone.
  virtual Replaced ReplaceChecked(const std::string& from, const std::string& to, const FileIdentity& expected,
                                  HostStatus& status) = 0;
  virtual void Remove(const std::string& path) = 0;

  // A file's former version kept in the host's trash by LinkIntoTrash: the
  // trash directory, its name there, and the file.
  struct TrashedCopy {
    std::string trash;
    std::string name;
    FileIdentity identity;
  };
  enum class Linked {
    kDone,     // the trash holds the file, with what it needs to restore it to its path
    kChanged,  // the file at path is not the expected one: nothing is left in the trash
    kNoTrash,  // no trash on the file's own file system can take it
    kFailed,   // nothing is left in the trash; status says why
  };
  // Puts the file at path (links followed) into the host's trash while path
  // keeps it, if and only if it is the expected file: a hard link, so that
  // the file can still be replaced at its name in one step and its former
  // version then stays in the trash. A file is never copied. A host without
  // a trash gives kNoTrash. status gets the host's answer for every
  // outcome but kDone.
  virtual Linked LinkIntoTrash(const std::string& path, const FileIdentity& expected, TrashedCopy& copy,
                               HostStatus& status) {
    (void)path, (void)expected, (void)copy;
    status = HostStatus(dos_error::kNoTrash, "this host has no trash");
    return Linked::kNoTrash;
  }
  // Takes the copy out of the trash again, but only while path still leads
  // to that very file, so that its former version is never lost: false when
  // the copy stays.
  virtual bool RemoveTrashedCopy(const std::string& path, const TrashedCopy& copy) {
    (void)path, (void)copy;
    return false;
  }

  virtual std::optional<std::string> Environment(const char* name) = 0;

  // The stop signals (interrupt, quit, terminate, hang-up): from now on the
  // first one is recorded instead of ending the program, and a write past
  // the host's file size limit fails instead of ending it.
  virtual void CatchStopSignals() = 0;
  // The stop signal that came, 0 while none has.
  virtual int StopSignal() = 0;
  // Ends the program by that signal, as if it had not been caught.
  [[noreturn]] virtual void EndBySignal(int signal) = 0;
};

std::unique_ptr<HostFiles> MakeHostFiles();

}  // namespace korvan
