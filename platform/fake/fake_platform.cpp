/*
 * Stands in for a DOS host in memory, so that a test can feed a run its keys, files and programs
 * and then read back what it did. Files live in one sorted map from normalised path to entry, and
 * a directory is no more than the part of a key before its last backslash. Path operations turn
 * the path into a key and look it up; handle operations go through the table of open files, which
 * holds keys and not pointers, so they look the entry up again. Searches share one list of
 * matches, so a new FindFirst ends the search before it.
 */
#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstring>

#include "dos/dos_names.h"

namespace korvan {

// ---- console

DosError FakeConsole::Write(std::string_view bytes) {
  // A write that would pass the capacity is refused whole. With a capacity of 10 and 8 bytes held,
  // 2 more fit and 3 leave the output at 8.
  if (capacity && output.size() + bytes.size() > *capacity) return dos_error::kDiskWrite;
  output += bytes;
  return dos_error::kNone;
}

DosError FakeConsole::WriteName(std::string_view name, NameEncoding encoding) {
  // The name is noted before the write, so one that the capacity refuses still shows in names.
  names.emplace_back(name, encoding);
  return Write(name);
}

DosError FakeConsole::Flush() {
  // Failed flushes are counted too, and leave flushed as the last good one made it.
  ++flushCount;
  if (failFlush) return dos_error::kDiskWrite;
  flushed = output;
  return dos_error::kNone;
}

char FakeConsole::ReadKey() {
  // With interruptAfterKeys at 2, two calls are answered and the third is interrupted. An
  // interrupted wait takes nothing from keys but still raises keysRead, so later waits are
  // interrupted too until the test changes one of the two.
  keyWaitInterrupted = interruptAfterKeys && keysRead >= *interruptAfterKeys;
  ++keysRead;
  if (keyWaitInterrupted) return 0;
  if (keys.empty()) return 0;
  char k = keys.front();
  keys.pop_front();
  return k;
}

// ---- files

std::string FakeDosFiles::Key(std::string_view path) {
  // ".\X" and "X" are one file.
  std::string p = DosUpper(path);
  while (p.rfind(".\\", 0) == 0) p.erase(0, 2);
  // Erasing two characters leaves the second backslash, so "A\.\B" becomes "A\B". The search
  // starts over from the front after each cut, which also folds "A\.\.\B".
  for (std::size_t at; (at = p.find("\\.\\")) != std::string::npos;) p.erase(at, 2);
  if (p == ".") p.clear();
  return p;
}

DosError FakeDosFiles::Fault(FakeOp op, std::string_view path) { return fault ? fault(op, path) : dos_error::kNone; }

void FakeDosFiles::AddFile(std::string_view path, std::string data, DosDateTime dt, std::uint8_t attribute) {
  Entry e;
  e.file.data = std::move(data);
  e.file.dateTime = dt;
  e.file.attribute = attribute;
  // A file written again over an existing one is still that file, changed.
  auto it = entries_.find(Key(path));
  // Keeping the inode and raising the revision gives the file a new identity even when its size
  // and time are the same as before. A directory at this key is replaced by a file with an inode
  // of its own.
  if (it != entries_.end() && !it->second.directory) {
    e.file.inode = it->second.file.inode;
    e.file.revision = it->second.file.revision + 1;
  } else {
    e.file.inode = nextInode_++;
  }
  // The whole entry is replaced, so sparse bytes and an upper time set earlier are gone.
  entries_[Key(path)] = std::move(e);
}

void FakeDosFiles::AddDirectory(std::string_view path, std::uint8_t attribute) {
  Entry e;
  e.directory = true;
  e.file.attribute = attribute;
  e.file.inode = nextInode_++;
  entries_[Key(path)] = std::move(e);
}

void FakeDosFiles::AddLink(std::string_view path, std::string_view target) {
  // The target must have an entry of its own: at() throws std::out_of_range for one that was not
  // added.
  entries_[Key(path)] = entries_.at(Key(target));
}

FileIdentity FakeDosFiles::IdentityOf(const FakeFile& file) {
  FileIdentity id;
  id.device = 1;
  id.inode = file.inode;
  id.size = file.Size();
  id.modifiedSeconds = file.dateTime.Packed();
  // A rewrite of equal size within the same DOS time would otherwise leave the identity as it was;
  // the revision tells the two apart.
  id.modifiedNanoseconds = static_cast<std::int32_t>(file.revision);
  return id;
}

// The pointer leads into the map, so a test may change the file through it, but it dangles once
// the entry is erased. An added directory is found as well; one that exists only through the files
// inside it gives null.
FakeFile* FakeDosFiles::Find(std::string_view path) {
  auto it = entries_.find(Key(path));
  return it == entries_.end() ? nullptr : &it->second.file;
}

namespace {
// "A\B\C" gives "A\B" and "C", and "C" alone gives an empty directory, the current one. A key that
// ends in a backslash gives an empty name, which callers test for.
std::pair<std::string, std::string> SplitKey(const std::string& key) {
  std::size_t slash = key.rfind('\\');
  if (slash == std::string::npos) return {"", key};
  return {key.substr(0, slash), key.substr(slash + 1)};
}

bool HasDriveLetter(std::string_view path) { return path.size() >= 2 && path[1] == ':'; }
}  // namespace

bool FakeDosFiles::DirectoryExists(const std::string& directoryKey) const {
  if (directoryKey.empty()) return true;
  auto it = entries_.find(directoryKey);
  if (it != entries_.end()) return it->second.directory;
  // Nothing added under that name: it exists when something lies inside it.
  const std::string inside = directoryKey + "\\";
  // Keys are sorted, so those that begin with "SUB\" stand together from this point on, and one
  // look at the first is enough: "SUB\A.TXT" proves SUB, while "SUB2" does not.
  auto next = entries_.lower_bound(inside);
  return next != entries_.end() && next->first.compare(0, inside.size(), inside) == 0;
}

DosError FakeDosFiles::Locate(std::string_view path, std::string& key) {
  key = Key(path);
  // Only the directory part is tested. A name missing from an existing directory passes, and the
  // caller decides what that means.
  if (!DirectoryExists(SplitKey(key).first)) return dos_error::kPathNotFound;
  return dos_error::kNone;
}

DosError FakeDosFiles::FindExisting(FakeOp op, std::string_view path, Entries::iterator& it) {
  // The hook comes before the lookup, so a test can fail a path that names nothing. On success the
  // iterator points at an entry; on an error it must not be used.
  if (DosError f = Fault(op, path)) return f;
  std::string key;
  if (DosError err = Locate(path, key)) return err;
  it = entries_.find(key);
  return it == entries_.end() ? dos_error::kFileNotFound : dos_error::kNone;
}

DosError FakeDosFiles::LocateNew(std::string_view path, std::string& key) {
  if (DosError f = Fault(FakeOp::kCreate, path)) return f;
  if (DosError err = Locate(path, key)) return err;
  return SplitKey(key).second.empty() ? dos_error::kPathNotFound : dos_error::kNone;
}

FakeDosFiles::OpenFile* FakeDosFiles::Opened(FileHandle handle) {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

std::vector<std::string> FakeDosFiles::Names(std::string_view directory) {
  // The added "\X" lets Key and SplitKey normalise the directory as they do for a file in it: "."
  // becomes ".\X", then "X", and so the empty directory.
  std::string dir = Key(std::string(directory) + "\\X");
  dir = SplitKey(dir).first;
  std::vector<std::string> out;
  for (const auto& [key, e] : entries_) {
    auto [d, n] = SplitKey(key);
    if (d == dir) out.push_back(n);
  }
  return out;
}

void FakeDosFiles::FillResult(const std::string& key, const Entry& e, SearchResult& r) {
  r = SearchResult{};
  r.attribute = e.file.attribute;
  r.dateTime = e.file.dateTime;
  // Without an upper time the host time lies on a grid point, and both times are the same.
  r.dateTimeUp = e.file.dateTimeUp.value_or(e.file.dateTime);
  if (!e.directory) {
    const std::uint64_t size = e.file.Size();
    // The size is capped, not cut to its low bits: 4 GiB gives 0xFFFFFFFF with the flag set, while
    // a file of exactly 0xFFFFFFFF bytes gives the same size with the flag clear.
    r.sizeOver32Bits = size > 0xFFFFFFFFu;
    r.size = r.sizeOver32Bits ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
  }
  r.name = SplitKey(key).second;
  r.identity = IdentityOf(e.file);
}

HostStatus FakeDosFiles::FindFirst(std::string_view path, std::uint8_t attributeMask, SearchResult& result) {
  // The old search is dropped before anything can fail, so FindNext after a failed FindFirst
  // reports no more files instead of going on with earlier matches.
  matches_.clear();
  nextMatch_ = 0;
  mask_ = attributeMask;
  if (DosError f = Fault(FakeOp::kFind, path)) return f;
  if (HasDriveLetter(path)) return dos_error::kInvalidDrive;
  std::string key;
  if (DosError err = Locate(path, key)) return err;
  auto [dir, pattern] = SplitKey(key);
  if (pattern.empty()) return dos_error::kPathNotFound;
  if (!HasWildcard(pattern)) {
    // Without a wildcard the pattern matches its own name and, when it ends
    // in a dot, the name without that dot: look those up rather than test
    // every entry, so that directories of thousands of files stay quick.
    std::vector<std::string> names{pattern};
    // "README." therefore finds both "README." and "README".
    if (pattern.back() == '.') names.push_back(pattern.substr(0, pattern.size() - 1));
    for (const std::string& n : names) {
      // A lone dot, as in "SUB\.", leaves an empty name here.
      if (n.empty()) continue;
      std::vector<std::string> keys{dir.empty() ? n : dir + "\\" + n};
      if (dir.empty()) keys.push_back("\\" + n);  // a key "\NAME" has the empty directory too
      for (const std::string& k : keys) {
        if (entries_.count(k)) matches_.push_back(k);
      }
    }
    std::sort(matches_.begin(), matches_.end());  // in the order of the full scan
  } else {
    for (const auto& [k, e] : entries_) {
      auto [d, n] = SplitKey(k);
      // The directory must be equal, so a wildcard does not reach into subdirectories.
      if (d == dir && DosWildcardMatch(pattern, n)) matches_.push_back(k);
    }
  }
  // FindNext applies the attribute mask, so a search whose matches are all masked out also ends as
  // file not found.
  HostStatus err = FindNext(result);
  return err == dos_error::kNoMoreFiles ? dos_error::kFileNotFound : err;
}

HostStatus FakeDosFiles::FindNext(SearchResult& result) {
  while (nextMatch_ < matches_.size()) {
    const std::string& key = matches_[nextMatch_++];
    // Matches are kept as keys and looked up afresh, so a file erased since FindFirst is skipped,
    // and a changed one is reported as it is now. Files added since are not seen. The fault hook
    // is not asked here.
    auto it = entries_.find(key);
    if (it == entries_.end()) continue;
    if (!SearchMaskAdmits(mask_, it->second.file.attribute)) continue;
    FillResult(key, it->second, result);
    return dos_error::kNone;
  }
  return dos_error::kNoMoreFiles;
}

HostStatus FakeDosFiles::GetAttributes(std::string_view path, std::uint16_t& attributes) {
  Entries::iterator it;
  if (DosError err = FindExisting(FakeOp::kGetAttributes, path, it)) return err;
  attributes = it->second.file.attribute;
  return dos_error::kNone;
}

HostStatus FakeDosFiles::Open(std::string_view path, FileHandle& handle) {
  Entries::iterator it;
  if (DosError err = FindExisting(FakeOp::kOpen, path, it)) return err;
  // A read-only file is refused at opening, since the handle would also allow writes.
  if (it->second.directory || (it->second.file.attribute & attribute::kReadOnly)) return dos_error::kAccessDenied;
  handle = nextHandle_++;
  open_[handle] = OpenFile{it->first, std::string(path), 0};
  return dos_error::kNone;
}

HostStatus FakeDosFiles::Create(std::string_view path, FileHandle& handle) {
  std::string key;
  if (DosError err = LocateNew(path, key)) return err;
  // Logged before the test below, so a create refused for a directory or a read-only file appears
  // in the log too.
  log.push_back("create " + std::string(path));
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    if (it->second.directory || (it->second.file.attribute & attribute::kReadOnly)) return dos_error::kAccessDenied;
    // An existing file is emptied in place: it keeps its inode, attribute and time, and the raised
    // revision changes its identity.
    it->second.file.data.clear();
    it->second.file.sparseBytes = 0;
    ++it->second.file.revision;
  } else {
    entries_[key] = Entry{};
    entries_[key].file.inode = nextInode_++;
  }
  handle = nextHandle_++;
  open_[handle] = OpenFile{key, std::string(path), 0};
  return dos_error::kNone;
}

HostStatus FakeDosFiles::Seek(FileHandle handle, std::uint32_t position) {
  OpenFile* f = Opened(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = Fault(FakeOp::kSeek, f->path)) return err;
  // A position past the end is accepted. A read there delivers nothing, and a write there fills
  // the gap with zeros.
  f->position = position;
  return dos_error::kNone;
}

HostStatus FakeDosFiles::FileSize(FileHandle handle, std::uint64_t& size) {
  OpenFile* f = Opened(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = Fault(FakeOp::kSize, f->path)) return err;
  size = entries_[f->key].file.Size();
  return dos_error::kNone;
}

HostStatus FakeDosFiles::Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& delivered) {
  delivered = 0;
  OpenFile* f = Opened(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = Fault(FakeOp::kRead, f->path)) return err;
  auto e = entries_.find(f->key);
  if (e == entries_.end()) return dos_error::kInvalidHandle;
  const FakeFile& file = e->second.file;
  const std::uint64_t pos = f->position;
  // At or past the end this stays 0 and the read still succeeds, which is how a caller sees the
  // end of the file.
  if (pos < file.Size()) delivered = static_cast<std::size_t>(std::min<std::uint64_t>(count, file.Size() - pos));
  // The bytes kept, then the zeros of the sparse part.
  const std::size_t kept =
      pos < file.data.size() ? std::min<std::size_t>(delivered, file.data.size() - static_cast<std::size_t>(pos)) : 0;
  // With 10 bytes of data, 90 sparse ones, position 8 and a count of 20, 2 bytes are copied and 18
  // zeros follow. The offset is capped because a position in the sparse part lies beyond the end
  // of data.
  std::memcpy(buffer, file.data.data() + std::min<std::size_t>(pos, file.data.size()), kept);
  std::memset(static_cast<char*>(buffer) + kept, 0, delivered - kept);
  f->position = static_cast<std::uint32_t>(pos + delivered);
  return dos_error::kNone;
}

HostStatus FakeDosFiles::WriteBytes(FileHandle handle, std::string_view bytes) {
  OpenFile* f = Opened(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = Fault(FakeOp::kWrite, f->path)) return err;
  FakeFile& file = entries_[f->key].file;
  const std::uint64_t size = file.Size();
  const std::uint32_t pos = f->position;
  // Sparse bytes that the write covers or passes become real ones, and the size grows only past
  // the old end. With 10 bytes of data and 90 sparse, 5 bytes written at 20 leave 25 of data and
  // 75 sparse, still 100.
  if (file.data.size() < pos + bytes.size()) {
    file.data.resize(pos + bytes.size());
    file.sparseBytes = size > file.data.size() ? size - file.data.size() : 0;
  }
  std::copy(bytes.begin(), bytes.end(), file.data.begin() + pos);
  ++file.revision;
  f->position = static_cast<std::uint32_t>(pos + bytes.size());
  return dos_error::kNone;
}

// Writes reach the file at once, so a write that fails says so itself and
// Close has none to report; the hook may still make Close fail.
HostStatus FakeDosFiles::Close(FileHandle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return dos_error::kInvalidHandle;
  // The path is moved out first because the erase destroys it and the hook still needs it.
  std::string path = std::move(it->second.path);
  open_.erase(it);
  return Fault(FakeOp::kClose, path);
}

HostStatus FakeDosFiles::GetFileTime(FileHandle handle, DosDateTime& dateTime) {
  OpenFile* f = Opened(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = Fault(FakeOp::kGetTime, f->path)) return err;
  dateTime = entries_[f->key].file.dateTime;
  return dos_error::kNone;
}

HostStatus FakeDosFiles::SetFileTime(FileHandle handle, DosDateTime dateTime) {
  OpenFile* f = Opened(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = Fault(FakeOp::kSetTime, f->path)) return err;
  FakeFile& file = entries_[f->key].file;
  if (file.attribute & attribute::kReadOnly) return dos_error::kAccessDenied;
  file.dateTime = dateTime;
  // The time set is an exact DOS time, so an upper grid point no longer applies.
  file.dateTimeUp.reset();
  ++file.revision;
  return dos_error::kNone;
}

HostStatus FakeDosFiles::Erase(std::string_view path) {
  if (DosError f = Fault(FakeOp::kErase, path)) return f;
  std::string key;
  if (DosError err = Locate(path, key)) return err;
  // The null pointer means that no identity is compared.
  return EraseFound(key, path, nullptr);
}

DosError FakeDosFiles::EraseFound(const std::string& key, std::string_view path, const FileIdentity* expected) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return dos_error::kFileNotFound;
  if (expected && !(IdentityOf(it->second.file) == *expected)) return dos_error::kFileChanged;
  if (it->second.directory || (it->second.file.attribute & (attribute::kReadOnly | attribute::kVolumeLabel)))
    return dos_error::kAccessDenied;
  log.push_back("erase " + std::string(path));
  entries_.erase(it);
  return dos_error::kNone;
}

HostStatus FakeDosFiles::Identify(std::string_view path, FileIdentity& identity) {
  Entries::iterator it;
  if (DosError err = FindExisting(FakeOp::kIdentify, path, it)) return err;
  identity = IdentityOf(it->second.file);
  return dos_error::kNone;
}

HostStatus FakeDosFiles::IdentifyOpen(FileHandle handle, FileIdentity& identity) {
  OpenFile* f = Opened(handle);
  if (!f) return dos_error::kInvalidHandle;
  if (DosError err = Fault(FakeOp::kIdentify, f->path)) return err;
  identity = IdentityOf(entries_[f->key].file);
  return dos_error::kNone;
}

// Names compare without regard to case, so one key stands for every case.
HostStatus FakeDosFiles::CreateNew(std::string_view path, FileHandle& handle) {
  std::string key;
  if (DosError err = LocateNew(path, key)) return err;
  // Unlike Create, this refuses whatever entry holds the key, before the log or the handles
  // change.
  if (entries_.count(key)) return dos_error::kFileExists;
  log.push_back("create " + std::string(path));
  entries_[key] = Entry{};
  entries_[key].file.inode = nextInode_++;
  handle = nextHandle_++;
  open_[handle] = OpenFile{key, std::string(path), 0};
  return dos_error::kNone;
}

// As a POSIX host acts: what stands at the name after the look is taken
// aside, checked there, and erased, or put back; where the name is taken
// again by then, it goes to the recovery name beside it.
HostStatus FakeDosFiles::EraseIfUnchanged(std::string_view path, const FileIdentity& expected) {
  return RemoveIfUnchanged(path, expected, false);
}

HostStatus FakeDosFiles::TrashIfUnchanged(std::string_view path, const FileIdentity& expected) {
  return RemoveIfUnchanged(path, expected, true);
}

DosError FakeDosFiles::RemoveIfUnchanged(std::string_view path, const FileIdentity& expected, bool toTrash) {
  Entries::iterator it;
  if (DosError err = FindExisting(toTrash ? FakeOp::kTrash : FakeOp::kErase, path, it)) return err;
  // A copy, because the hook below may erase the entry that the iterator points at.
  const std::string key = it->first;
  auto refused = [](const Entry& e) {
    return e.directory || (e.file.attribute & (attribute::kReadOnly | attribute::kVolumeLabel)) != 0;
  };
  if (!(IdentityOf(it->second.file) == expected)) return dos_error::kFileChanged;
  if (refused(it->second)) return dos_error::kAccessDenied;
  if (toTrash && !hasTrash) return dos_error::kNoTrash;
  if (eraseHook) eraseHook(EraseMoment::kChecked);
  // The hook may have erased or replaced the file, so the old iterator cannot be trusted and the
  // entry is looked up again.
  it = entries_.find(key);
  if (it == entries_.end()) return dos_error::kFileNotFound;
  const Entry aside = std::move(it->second);
  // The name is free from here on, so the next hook call can put another file there.
  entries_.erase(it);
  if (eraseHook) eraseHook(EraseMoment::kTakenAside);
  const bool same = !aside.directory && IdentityOf(aside.file) == expected;
  // The attribute is no part of the identity, so a file made read-only at the first moment still
  // counts as the same and needs this second test.
  if (same && !refused(aside)) {
    log.push_back((toTrash ? "trash " : "erase ") + std::string(path));
    if (toTrash) trash.push_back(TrashedFile{key, aside.file});
    return dos_error::kNone;
  }
  std::string back = key;
  // The first choice is the old name. If "A.TXT" has been taken, the file goes to
  // "A.TXT.KORVAN-KEPT", then to "A.TXT.KORVAN-KEPT-2" and so on, so no existing entry is
  // overwritten.
  for (int attempt = 1; entries_.contains(back); ++attempt) {
    back = Key(std::string(path) + ".korvan-kept" + (attempt > 1 ? "-" + std::to_string(attempt) : std::string()));
  }
  entries_[back] = aside;
  return same ? dos_error::kAccessDenied : dos_error::kFileChanged;
}

// ---- process

std::string FakeProcess::HostPathToDos(std::string_view a) { return WithDosSeparators(a); }

HostStatus FakeProcess::RunProgram(std::string_view program, std::string_view parameters) {
  // The run is recorded before it happens, so attempts that fail are in runs too.
  runs.emplace_back(program, parameters);
  return run ? run(program, parameters) : dos_error::kFileNotFound;
}

}  // namespace korvan
