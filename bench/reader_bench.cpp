// The ZIP directory reader's cost: it reads only headers and names, so its
// time grows with the number of entries and not with the archive's size.
//
// Archives of 1,000 and 65,535 entries with small data, and of 1,000 entries
// with 64 KiB, 1 MiB and 3 MiB of data each (up to 3 GiB, sparse on disk),
// read through three hosts:
//   image  an in-memory image that holds only the headers (no file I/O);
//   file   real files in a temporary directory (the 1 GiB one sparse), read
//          with plain seek and read calls, one system call each;
//   posix  the same files through the POSIX host, when it can open them.
// Counters per run: entries, seeks, reads and bytes read.
//
//   cmake -S . -B build-bench -DKORVAN_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target reader_bench && build-bench/bench/reader_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "platform/fake/fake_platform.h"
#include "platform/posix/posix_files.h"

namespace korvan {
namespace {

std::string U16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(std::uint32_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

// An archive as headers at offsets; the data between them is zeros.
struct Layout {
  std::map<std::uint32_t, std::string> pieces;
  std::uint32_t size = 0;
  int entries = 0;
};

Layout MakeLayout(int entries, std::uint32_t dataBytes) {
  Layout l;
  l.entries = entries;
  std::string central;
  std::uint32_t at = 0;
  for (int i = 0; i < entries; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "F%07d.DAT", i % 10000000);
    std::string n(name);
    l.pieces[at] = "PK\x03\x04" + U16(10) + U16(0) + U16(0) + U16(0x6B3C) + U16(0x5A21) + U32(0) + U32(dataBytes) +
                   U32(dataBytes) + U16(static_cast<std::uint16_t>(n.size())) + U16(0) + n;
    central += "PK\x01\x02" + U16(20) + U16(10) + U16(0) + U16(0) + U16(0x6B3C) + U16(0x5A21) + U32(0) +
               U32(dataBytes) + U32(dataBytes) + U16(static_cast<std::uint16_t>(n.size())) + U16(0) + U16(0) +
               U16(0) + U16(0) + U32(0) + U32(at) + n;
    at += 30 + static_cast<std::uint32_t>(n.size()) + dataBytes;
  }
  std::uint32_t centralAt = at;
  central += "PK\x05\x06" + U16(0) + U16(0) + U16(static_cast<std::uint16_t>(entries)) +
             U16(static_cast<std::uint16_t>(entries)) + U32(static_cast<std::uint32_t>(central.size())) +
             U32(centralAt) + U16(0);
  l.pieces[centralAt] = central;
  l.size = centralAt + static_cast<std::uint32_t>(central.size());
  return l;
}

// Counts what the reader asks of the files.
struct Counts {
  std::uint64_t seeks = 0, reads = 0, bytes = 0;
};

// The in-memory image: one open file whose bytes are the layout's pieces.
class ImageFiles final : public DosFiles {
 public:
  explicit ImageFiles(const Layout& l) : layout_(l) {}
  Counts counts;
  DosError FindFirst(std::string_view, std::uint8_t, SearchResult&) override { return dos_error::kFileNotFound; }
  DosError FindNext(SearchResult&) override { return dos_error::kNoMoreFiles; }
  DosError GetAttributes(std::string_view, std::uint16_t& a) override {
    a = attribute::kArchive;
    return dos_error::kNone;
  }
  DosError Open(std::string_view, FileHandle& h) override {
    h = 5;
    position_ = 0;
    return dos_error::kNone;
  }
  DosError Create(std::string_view, FileHandle&) override { return dos_error::kAccessDenied; }
  DosError Seek(FileHandle, std::uint32_t p) override {
    ++counts.seeks;
    position_ = p;
    return dos_error::kNone;
  }
  DosError Read(FileHandle, void* buffer, std::size_t count, std::size_t& delivered) override {
    ++counts.reads;
    delivered = position_ >= layout_.size ? 0 : std::min<std::size_t>(count, layout_.size - position_);
    auto* out = static_cast<char*>(buffer);
    std::fill_n(out, delivered, '\0');
    std::uint64_t end = std::uint64_t{position_} + delivered;
    auto it = layout_.pieces.upper_bound(position_);
    if (it != layout_.pieces.begin()) --it;
    for (; it != layout_.pieces.end() && it->first < end; ++it) {
      std::uint64_t from = std::max<std::uint64_t>(it->first, position_);
      std::uint64_t to = std::min<std::uint64_t>(it->first + it->second.size(), end);
      for (std::uint64_t i = from; i < to; ++i) out[i - position_] = it->second[i - it->first];
    }
    counts.bytes += delivered;
    position_ += static_cast<std::uint32_t>(delivered);
    return dos_error::kNone;
  }
  DosError WriteBytes(FileHandle, std::string_view) override { return dos_error::kAccessDenied; }
  DosError Close(FileHandle) override { return dos_error::kNone; }
  DosError GetFileTime(FileHandle, DosDateTime&) override { return dos_error::kNone; }
  DosError SetFileTime(FileHandle, DosDateTime) override { return dos_error::kAccessDenied; }
  DosError Erase(std::string_view) override { return dos_error::kAccessDenied; }

 private:
  const Layout& layout_;
  std::uint32_t position_ = 0;
};

// Real files, one system call per seek and per read.
class RawFiles final : public DosFiles {
 public:
  explicit RawFiles(std::string hostPath) : path_(std::move(hostPath)) {}
  Counts counts;
  DosError FindFirst(std::string_view, std::uint8_t, SearchResult&) override { return dos_error::kFileNotFound; }
  DosError FindNext(SearchResult&) override { return dos_error::kNoMoreFiles; }
  DosError GetAttributes(std::string_view, std::uint16_t& a) override {
    a = attribute::kArchive;
    return dos_error::kNone;
  }
  DosError Open(std::string_view, FileHandle& h) override {
    h = ::open(path_.c_str(), O_RDONLY);
    return h < 0 ? dos_error::kFileNotFound : dos_error::kNone;
  }
  DosError Create(std::string_view, FileHandle&) override { return dos_error::kAccessDenied; }
  DosError Seek(FileHandle h, std::uint32_t p) override {
    ++counts.seeks;
    return ::lseek(h, p, SEEK_SET) < 0 ? dos_error::kInvalidHandle : dos_error::kNone;
  }
  DosError Read(FileHandle h, void* buffer, std::size_t count, std::size_t& delivered) override {
    ++counts.reads;
    ssize_t n = ::read(h, buffer, count);
    if (n < 0) return dos_error::kAccessDenied;
    delivered = static_cast<std::size_t>(n);
    counts.bytes += delivered;
    return dos_error::kNone;
  }
  DosError WriteBytes(FileHandle, std::string_view) override { return dos_error::kAccessDenied; }
  DosError Close(FileHandle h) override { return ::close(h) == 0 ? dos_error::kNone : dos_error::kInvalidHandle; }
  DosError GetFileTime(FileHandle, DosDateTime&) override { return dos_error::kNone; }
  DosError SetFileTime(FileHandle, DosDateTime) override { return dos_error::kAccessDenied; }
  DosError Erase(std::string_view) override { return dos_error::kAccessDenied; }

 private:
  std::string path_;
};

// Writes the layout as a real file: headers at their offsets, the data
// left as a hole.
void WriteLayout(const Layout& l, const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, l.size) != 0) std::abort();
  for (const auto& [at, bytes] : l.pieces) {
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) std::abort();
  }
  ::close(fd);
}

struct Archive {
  const char* label;
  int entries;
  std::uint32_t dataBytes;
  Layout layout;
  std::string hostPath;
};

std::vector<std::unique_ptr<Archive>>& Archives() {
  static std::vector<std::unique_ptr<Archive>> archives;
  return archives;
}

// One reader run over a host: the run state lives across runs, as it lives
// across the archives of one program run.
void RunReader(benchmark::State& bench, DosFiles& files, const Counts& counts, int entries, std::uint32_t size) {
  FakeConsole console;
  FakeProcess process;
  Heap heap(4096);
  Platform platform{console, files, process, heap};
  auto state = std::make_unique<RunState>(platform);
  Counts before = counts;
  for (auto _ : bench) {
    state->entryCount = 0;
    OpenArchive(*state, ".\\BENCH.ZIP", state->archiveFile);
    ReadZipDirectory(*state, ".\\BENCH.ZIP", state->archiveFile);
    files.Close(state->archiveFile);
    if (state->entryCount != entries || !state->entryTable.complete) {
      bench.SkipWithError("the reader did not read every entry");
      return;
    }
  }
  double runs = static_cast<double>(bench.iterations());
  bench.counters["entries"] = entries;
  bench.counters["archive_MiB"] = size / 1048576.0;
  bench.counters["seeks"] = (counts.seeks - before.seeks) / runs;
  bench.counters["reads"] = (counts.reads - before.reads) / runs;
  bench.counters["bytes_read"] = (counts.bytes - before.bytes) / runs;
  bench.counters["ns_per_entry"] =
      benchmark::Counter(runs * entries, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  bench.SetItemsProcessed(bench.iterations() * entries);
}

void BenchImage(benchmark::State& bench, const Archive* a) {
  ImageFiles files(a->layout);
  RunReader(bench, files, files.counts, a->entries, a->layout.size);
}

void BenchFile(benchmark::State& bench, const Archive* a) {
  RawFiles files(a->hostPath);
  RunReader(bench, files, files.counts, a->entries, a->layout.size);
}

// The POSIX host, opened by DOS name from the archive's directory.
void BenchPosix(benchmark::State& bench, const Archive* a) {
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(a->hostPath).parent_path());
  PosixDosFiles posix;
  std::string dosName = ".\\" + std::filesystem::path(a->hostPath).filename().string();
  FileHandle h = kNoFile;
  if (posix.Open(dosName, h) != dos_error::kNone) {
    std::filesystem::current_path(old);
    bench.SkipWithError("the POSIX host cannot open the archive yet");
    return;
  }
  posix.Close(h);
  FakeConsole console;
  FakeProcess process;
  Heap heap(4096);
  Platform platform{console, posix, process, heap};
  auto state = std::make_unique<RunState>(platform);
  for (auto _ : bench) {
    state->entryCount = 0;
    OpenArchive(*state, dosName, state->archiveFile);
    ReadZipDirectory(*state, dosName, state->archiveFile);
    posix.Close(state->archiveFile);
  }
  std::filesystem::current_path(old);
  bench.counters["entries"] = a->entries;
  bench.counters["archive_MiB"] = a->layout.size / 1048576.0;
  bench.SetItemsProcessed(bench.iterations() * a->entries);
}

}  // namespace
}  // namespace korvan

int main(int argc, char** argv) {
  using namespace korvan;
  char pattern[] = "/tmp/korvan-reader-bench-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (dir == nullptr) return 1;

  struct Shape {
    const char* label;
    int entries;
    std::uint32_t dataBytes;
    const char* name;
  } shapes[] = {
      {"1000_entries_small", 1000, 64, "R1000.ZIP"},
      {"65535_entries_small", 65535, 64, "R65535.ZIP"},
      {"1000_entries_64MiB", 1000, 1u << 16, "R64MIB.ZIP"},
      {"1000_entries_1GiB", 1000, 1u << 20, "R1GIB.ZIP"},
      {"1000_entries_3GiB", 1000, 3u << 20, "R3GIB.ZIP"},
  };
  for (const Shape& s : shapes) {
    auto a = std::make_unique<Archive>();
    a->label = s.label;
    a->entries = s.entries;
    a->dataBytes = s.dataBytes;
    a->layout = MakeLayout(s.entries, s.dataBytes);
    a->hostPath = std::string(dir) + "/" + s.name;
    WriteLayout(a->layout, a->hostPath);
    Archives().push_back(std::move(a));
  }
  for (const auto& a : Archives()) {
    benchmark::RegisterBenchmark((std::string("image/") + a->label).c_str(), BenchImage, a.get());
    benchmark::RegisterBenchmark((std::string("file/") + a->label).c_str(), BenchFile, a.get());
    benchmark::RegisterBenchmark((std::string("posix/") + a->label).c_str(), BenchPosix, a.get());
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
