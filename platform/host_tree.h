// Long-name mode's view of the host's file system: archive templates
// expanded against host directories, and the files and directories named by
// entry paths beneath an archive's directory, reached one component at a time
// and never through a symbolic link.
//
// Names are the host's bytes (UTF-8 on POSIX); nothing here converts them.
// Entry paths are relative and "/"-separated; an operation given one that
// IsSearchableEntryPath refuses finds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"
#include "platform/host_status.h"

namespace korvan {

enum class NodeKind { kRegular, kDirectory, kOther };

struct NodeInfo {
  NodeKind kind = NodeKind::kOther;
  FileIdentity identity;
  // Its owner may write it (on Windows: it is not read-only).
  bool writable = true;
};

// Every operation answers with a HostStatus: ok(); NotFound() for no such
// name, a symbolic link on the way or at the end, or not the kind asked
// for; Changed() when the file is there but no longer the one given;
// NotEmpty() for a directory that still holds something; NoTrash() when no
// trash on the file's own file system can take it (the file stays); and any
// other failure of the host (Failed()) with its DOS code and words.

// A regular file that a base directory opened for reading (OpenFile): what
// is read from it is that file's, whatever its name holds since.
class OpenedFile {
 public:
  virtual ~OpenedFile() = default;
  // Reads count bytes at offset; got is fewer only at the end of the file.
  virtual HostStatus ReadAt(std::uint64_t offset, void* buffer, std::size_t count, std::size_t& got) = 0;
};

// An archive's directory, opened once. Everything beneath it is reached from
// this opening, so renaming the directory's path away afterwards changes
// nothing of what it finds.
class BaseDirectory {
 public:
  virtual ~BaseDirectory() = default;

  // What the entry path names: a regular file, a directory or something
  // else. The name must be there exactly, byte for byte, in every
  // component, also where the file system ignores case.
  virtual HostStatus Lookup(std::string_view entryPath, NodeInfo& info) = 0;

  // Erases the file that the entry path names if and only if it is still the
  // one given: Changed() (and the file stays) when something else stands at
  // the name now (another file, a link, a directory), NotFound() when nothing
  // does, or a directory on the way is gone or a link.
  virtual HostStatus EraseIfUnchanged(std::string_view entryPath, const FileIdentity& expected) = 0;

  // Moves the file that the entry path names to the host's trash, where the
  // user can restore it, if and only if it is still the one given, acting
  // on the very file it checked, as EraseIfUnchanged does: ok() when it is in
  // the trash; Changed(), NotFound() and Failed() as for EraseIfUnchanged (the
  // file stays); NoTrash(), and the file stays, when no trash on its own file
  // system can take it (a file is never copied into a trash). A host
  // without a trash gives NoTrash().
  virtual HostStatus TrashIfUnchanged(std::string_view entryPath, const FileIdentity& expected) {
    (void)entryPath;
    (void)expected;
    return dos_error::kNoTrash;
  }

  // Hands the bytes of the file that the entry path names to a sink, in large
  // blocks, if it is the one given, checked on the open file before the
  // first byte and again after the last: Changed() when it differs then, as
  // for EraseIfUnchanged. The sink may have had blocks when it was not.
  using BlockSink = std::function<void(std::span<const unsigned char> block)>;
  virtual HostStatus ReadFile(std::string_view entryPath, const FileIdentity& expected, const BlockSink& sink) = 0;

  // Opens the regular file that the entry path names for reading, reached
  // as Lookup reaches it (never through a link, on the way or at the end;
  // the name there exactly), and gives its identity as the open file tells
  // it, so that the bytes read from it are known to be that file's.
  // NotFound() when no regular file stands there: nothing, a link, a
  // directory, or something else (never read; on POSIX never opened, since
  // the open of a device can act on it; one put there between the look and
  // the open is opened without waiting on it).
  virtual HostStatus OpenFile(std::string_view entryPath, std::unique_ptr<OpenedFile>& file,
                              FileIdentity& identity) = 0;

  // Removes the directory that the entry path names when it is empty and not
  // a symbolic link: ok() when removed, NotEmpty(), NotFound() when there is no
  // such directory (a link or a file included). Never the base itself.
  virtual HostStatus RemoveDirectory(std::string_view entryPath) = 0;

  // The symbolic link that the entry path names (the link itself, never
  // followed; the directories on the way no links either): its own identity
  // and its target's bytes. NotFound() when no link stands there. A host
  // that keeps no links finds none.
  virtual HostStatus ReadLink(std::string_view entryPath, FileIdentity& identity, std::string& target) {
    (void)entryPath, (void)identity, (void)target;
    return dos_error::kFileNotFound;
  }
  // Erases the symbolic link that the entry path names if and only if it is
  // still the one given, with the same target: Changed() (and it stays)
  // otherwise, NotFound() when nothing stands there.
  virtual HostStatus EraseLinkIfUnchanged(std::string_view entryPath, const FileIdentity& expected,
                                          std::string_view target) {
    (void)entryPath, (void)expected, (void)target;
    return dos_error::kFileNotFound;
  }
  // Moves the symbolic link itself (never what it points to) to the host's
  // trash if and only if it is still the one given, with the same target,
  // acting on the link it checked: ok(), Changed(), NotFound() and NoTrash() as
  // for TrashIfUnchanged. A host without a trash gives NoTrash().
  virtual HostStatus TrashLinkIfUnchanged(std::string_view entryPath, const FileIdentity& expected,
                                          std::string_view target) {
    (void)entryPath, (void)expected, (void)target;
    return dos_error::kNoTrash;
  }
};

class HostTree {
 public:
  virtual ~HostTree() = default;

  // The names that a directory holds ("." and ".." left out), in no
  // particular order. An empty directory path is the current directory.
  virtual HostStatus ListDirectory(std::string_view directory, std::vector<std::string>& names) = 0;
  // What a host path names, symbolic links followed (as the path is the
  // user's own).
  virtual HostStatus Stat(std::string_view path, NodeInfo& info) = 0;
  // Opens an archive's directory (links in its own path followed).
  virtual HostStatus OpenBase(std::string_view directory, std::unique_ptr<BaseDirectory>& base) = 0;
  // The characters that separate a host path's components ("\" and "/" on
  // Windows).
  virtual std::string_view Separators() const { return "/"; }
  // The host time (seconds since the epoch) of a DOS date and time read as
  // local time; false when the host cannot represent it. This one reads it
  // as UTC, for a host without time zones.
  virtual bool HostTimeOfDosTime(std::uint16_t date, std::uint16_t time, std::int64_t& seconds);
};

// The regular files (links followed) that a template names, in byte order of
// their paths. A form of the template (TemplateForms, in turn) that names a
// regular file as it stands is that file alone, whatever pattern characters
// it holds. Only when none does is each form's last component taken as a
// pattern of GlobMatch, in turn until one matches; the directory part, up to
// the last of the tree's separators, is always taken literally. A matched
// name keeps the template's directory part as written.
std::vector<std::string> ExpandTemplate(HostTree& tree, std::string_view templatePath);
// The archives of all the templates, in byte order of their paths, each once.
std::vector<std::string> ExpandTemplates(HostTree& tree, const std::vector<std::string>& templates);

// The CRC-32 of a file beneath a directory, read as ReadFile reads it.
HostStatus FileCrc32(BaseDirectory& base, std::string_view entryPath, const FileIdentity& expected, std::uint32_t& crc);

}  // namespace korvan
