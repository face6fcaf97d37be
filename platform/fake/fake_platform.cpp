#include "platform/fake/fake_platform.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_names.h"

namespace korvan {

// ---- console

DosError FakeConsole::Write(std::string_view bytes) {
  if (capacity && output.size() + bytes.size() > *capacity) return dos_error::kDiskWrite;
  output += bytes;
  return dos_error::kNone;
}

DosError FakeConsole::WriteName(std::string_view name, NameEncoding encoding) {
  names.emplace_back(name, encoding);
  return Write(name);
}

DosError FakeConsole::Flush() {
  ++flushCount;
  if (failFlush) return dos_error::kDiskWrite;
  flushed = output;
  return dos_error::kNone;
}

char FakeConsole::ReadKey() {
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
  for (std::size_t at; (at = p.find("\\.\\")) != std::string::npos;) p.erase(at, 2);
  if (p == ".") p.clear();
  return p;
}

DosError FakeDosFiles::Fault(std::string_view op, std::string_view path) {
  return fault ? fault(op, path) : dos_error::kNone;
}

void FakeDosFiles::AddFile(std::string_view path, std::string data, DosDateTime dt, std::uint8_t attribute) {
  Entry e;
  e.file.data = std::move(data);
  e.file.dateTime = dt;
  e.file.attribute = attribute;
  entries_[Key(path)] = std::move(e);
}

void FakeDosFiles::AddDirectory(std::string_view path, std::uint8_t attribute) {
  Entry e;
  e.directory = true;
  e.file.attribute = attribute;
  entries_[Key(path)] = std::move(e);
}

FakeFile* FakeDosFiles::Find(std::string_view path) {
  auto it = entries_.find(Key(path));
  return it == entries_.end() ? nullptr : &it->second.file;
}

namespace {
std::pair<std::string, std::string> SplitKey(const std::string& key) {
  std::size_t slash = key.rfind('\\');
  if (slash == std::string::npos) return {"", key};
  return {key.substr(0, slash), key.substr(slash + 1)};
}
}  // namespace

std::vector<std::string> FakeDosFiles::Names(std::string_view directory) {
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
  r.dateTimeUp = e.file.dateTimeUp.value_or(e.file.dateTime);
  r.size = static_cast<std::uint32_t>(e.file.data.size());
  r.sizeOver32Bits = e.file.sizeOver32Bits;
  r.name = SplitKey(key).second;
}

DosError FakeDosFiles::FindFirst(std::string_view path, std::uint8_t attributeMask, SearchResult& result) {
  (void)attributeMask;
  matches_.clear();
  nextMatch_ = 0;
  if (DosError f = Fault("find", path)) return f;
  if (path.size() >= 2 && path[1] == ':') return dos_error::kInvalidDrive;
  auto [dir, pattern] = SplitKey(Key(path));
  if (!pattern.empty() && !HasWildcard(pattern)) {
    // Without a wildcard the pattern matches its own name and, when it ends
    // in a dot, the name without that dot: look those up rather than test
    // every entry, so that directories of thousands of files stay quick.
    std::vector<std::string> names{pattern};
    if (pattern.back() == '.') names.push_back(pattern.substr(0, pattern.size() - 1));
    for (const std::string& n : names) {
      if (n.empty()) continue;
      std::vector<std::string> keys{dir.empty() ? n : dir + "\\" + n};
      if (dir.empty()) keys.push_back("\\" + n);  // a key "\NAME" has the empty directory too
      for (const std::string& key : keys) {
        if (entries_.count(key)) matches_.push_back(key);
      }
    }
    std::sort(matches_.begin(), matches_.end());  // in the order of the full scan
  } else {
    for (const auto& [key, e] : entries_) {
      auto [d, n] = SplitKey(key);
      if (d == dir && DosWildcardMatch(pattern, n)) matches_.push_back(key);
    }
  }
  if (matches_.empty()) return dos_error::kFileNotFound;
  return FindNext(result);
}

DosError FakeDosFiles::FindNext(SearchResult& result) {
  while (nextMatch_ < matches_.size()) {
    const std::string& key = matches_[nextMatch_++];
    auto it = entries_.find(key);
    if (it == entries_.end()) continue;
    FillResult(key, it->second, result);
    return dos_error::kNone;
  }
  return dos_error::kNoMoreFiles;
}

DosError FakeDosFiles::GetAttributes(std::string_view path, std::uint16_t& attributes) {
  auto it = entries_.find(Key(path));
  if (it == entries_.end()) return dos_error::kFileNotFound;
  attributes = it->second.file.attribute;
  return dos_error::kNone;
}

DosError FakeDosFiles::Open(std::string_view path, FileHandle& handle) {
  if (DosError f = Fault("open", path)) return f;
  auto it = entries_.find(Key(path));
  if (it == entries_.end()) return dos_error::kFileNotFound;
  if (it->second.directory || (it->second.file.attribute & attribute::kReadOnly)) return dos_error::kAccessDenied;
  handle = nextHandle_++;
  open_[handle] = OpenFile{it->first, 0};
  return dos_error::kNone;
}

DosError FakeDosFiles::Create(std::string_view path, FileHandle& handle) {
  if (DosError f = Fault("create", path)) return f;
  log.push_back("create " + std::string(path));
  std::string key = Key(path);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    if (it->second.directory || (it->second.file.attribute & attribute::kReadOnly)) return dos_error::kAccessDenied;
    it->second.file.data.clear();
  } else {
    entries_[key] = Entry{};
  }
  handle = nextHandle_++;
  open_[handle] = OpenFile{key, 0};
  return dos_error::kNone;
}

DosError FakeDosFiles::Seek(FileHandle handle, std::uint32_t position) {
  auto it = open_.find(handle);
  if (it == open_.end()) return dos_error::kInvalidHandle;
  if (DosError f = Fault("seek", it->second.key)) return f;
  it->second.position = position;
  return dos_error::kNone;
}

DosError FakeDosFiles::FileSize(FileHandle handle, std::uint64_t& size) {
  auto it = open_.find(handle);
  if (it == open_.end()) return dos_error::kInvalidHandle;
  if (DosError f = Fault("size", it->second.key)) return f;
  size = entries_[it->second.key].file.data.size();
  return dos_error::kNone;
}

DosError FakeDosFiles::Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& delivered) {
  delivered = 0;
  auto it = open_.find(handle);
  if (it == open_.end()) return dos_error::kInvalidHandle;
  if (DosError f = Fault("read", it->second.key)) return f;
  auto e = entries_.find(it->second.key);
  if (e == entries_.end()) return dos_error::kInvalidHandle;
  const std::string& data = e->second.file.data;
  std::uint32_t pos = it->second.position;
  if (pos < data.size()) delivered = std::min<std::size_t>(count, data.size() - pos);
  std::memcpy(buffer, data.data() + std::min<std::size_t>(pos, data.size()), delivered);
  it->second.position = static_cast<std::uint32_t>(pos + delivered);
  return dos_error::kNone;
}

DosError FakeDosFiles::WriteBytes(FileHandle handle, std::string_view bytes) {
  auto it = open_.find(handle);
  if (it == open_.end()) return dos_error::kInvalidHandle;
  if (DosError f = Fault("write", it->second.key)) return f;
  std::string& data = entries_[it->second.key].file.data;
  std::uint32_t pos = it->second.position;
  if (data.size() < pos + bytes.size()) data.resize(pos + bytes.size());
  std::copy(bytes.begin(), bytes.end(), data.begin() + pos);
  it->second.position = static_cast<std::uint32_t>(pos + bytes.size());
  return dos_error::kNone;
}

DosError FakeDosFiles::Close(FileHandle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return dos_error::kInvalidHandle;
  std::string key = it->second.key;
  open_.erase(it);
  return Fault("close", key);
}

DosError FakeDosFiles::GetFileTime(FileHandle handle, DosDateTime& dateTime) {
  auto it = open_.find(handle);
  if (it == open_.end()) return dos_error::kInvalidHandle;
  if (DosError f = Fault("gettime", it->second.key)) return f;
  dateTime = entries_[it->second.key].file.dateTime;
  return dos_error::kNone;
}

DosError FakeDosFiles::SetFileTime(FileHandle handle, DosDateTime dateTime) {
  auto it = open_.find(handle);
  if (it == open_.end()) return dos_error::kInvalidHandle;
  if (DosError f = Fault("settime", it->second.key)) return f;
  FakeFile& file = entries_[it->second.key].file;
  if (file.attribute & attribute::kReadOnly) return dos_error::kAccessDenied;
  file.dateTime = dateTime;
  file.dateTimeUp.reset();
  return dos_error::kNone;
}

DosError FakeDosFiles::Erase(std::string_view path) {
  if (DosError f = Fault("erase", path)) return f;
  auto it = entries_.find(Key(path));
  if (it == entries_.end()) return dos_error::kFileNotFound;
  if (it->second.directory || (it->second.file.attribute & (attribute::kReadOnly | attribute::kVolumeLabel)))
    return dos_error::kAccessDenied;
  log.push_back("erase " + std::string(path));
  entries_.erase(it);
  return dos_error::kNone;
}

// ---- process

std::string FakeProcess::HostPathToDos(std::string_view a) {
  std::string out(a);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

DosError FakeProcess::RunProgram(std::string_view program, std::string_view parameters) {
  runs.emplace_back(program, parameters);
  return run ? run(program, parameters) : dos_error::kFileNotFound;
}

}  // namespace korvan
