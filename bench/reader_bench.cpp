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
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "platform/posix/posix_files.h"
#include "zip_fixtures.h"

namespace korvan {
namespace {

using testing::CentralFields;
using testing::CentralHeader;
using testing::EndRecord;
using testing::FileCounts;
using testing::LocalFields;
using testing::LocalHeader;
using testing::OneArchive;
using testing::RunOver;
using testing::SparseFiles;

constexpr std::uint16_t kDate = 0x5A21, kTime = 0x6B3C;

// An archive of entries of dataBytes each, as headers at their offsets in an
// image that holds only them (no file I/O); the data between them is zeros.
void MakeLayout(SparseFiles& image, int entries, std::uint32_t dataBytes) {
  std::string central;
  std::uint32_t at = 0;
  for (int i = 0; i < entries; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "F%07d.DAT", i % 10000000);
    LocalFields local(name, "", "", 0, dataBytes);
    local.date = kDate;
    local.time = kTime;
    image.pieces[at] = LocalHeader(local);
    CentralFields entry(name, dataBytes, kDate, kTime);
    entry.localOffset = at;
    central += CentralHeader(entry);
    at += static_cast<std::uint32_t>(image.pieces[at].size()) + dataBytes;
  }
  std::uint32_t centralAt = at;
  central += EndRecord(static_cast<std::uint16_t>(entries), static_cast<std::uint32_t>(central.size()), centralAt);
  image.pieces[centralAt] = central;
  image.size = centralAt + central.size();
}

// Real files, one system call per seek and per read.
class RawFiles final : public OneArchive {
 public:
  explicit RawFiles(std::string hostPath) : path_(std::move(hostPath)) {}
  DosError Open(std::string_view, FileHandle& h) override {
    h = ::open(path_.c_str(), O_RDONLY);
    return h < 0 ? dos_error::kFileNotFound : dos_error::kNone;
  }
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
  DosError FileSize(FileHandle h, std::uint64_t& size) override {
    struct stat st {};
    if (::fstat(h, &st) != 0) return dos_error::kInvalidHandle;
    size = static_cast<std::uint64_t>(st.st_size);
    return dos_error::kNone;
  }
  DosError Close(FileHandle h) override { return ::close(h) == 0 ? dos_error::kNone : dos_error::kInvalidHandle; }

 private:
  std::string path_;
};

// Writes the layout as a real file: headers at their offsets, the data
// left as a hole.
void WriteLayout(const SparseFiles& image, const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(image.size)) != 0) std::abort();
  for (const auto& [at, bytes] : image.pieces) {
    if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) std::abort();
  }
  ::close(fd);
}

struct Archive {
  const char* label;
  int entries;
  std::uint32_t dataBytes;
  SparseFiles image;
  std::string hostPath;
};

std::vector<std::unique_ptr<Archive>>& Archives() {
  static std::vector<std::unique_ptr<Archive>> archives;
  return archives;
}

// One reader run over a host: the run state lives across runs, as it lives
// across the archives of one program run.
void RunReader(benchmark::State& bench, DosFiles& files, const FileCounts& counts, int entries, std::uint64_t size) {
  RunOver run(files);
  RunState* state = run.state.get();
  FileCounts before = counts;
  for (auto _ : bench) {
    state->entryTable.entryCount = 0;
    OpenArchive(state->platform, state->report, ".\\BENCH.ZIP", state->archiveFile);
    ReadZipDirectory(state->platform, state->report, state->entryTable, ".\\BENCH.ZIP", state->archiveFile);
    files.Close(state->archiveFile);
    if (state->entryTable.entryCount != entries || !state->entryTable.complete) {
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

void BenchImage(benchmark::State& bench, Archive* a) {
  RunReader(bench, a->image, a->image.counts, a->entries, a->image.size);
}

void BenchFile(benchmark::State& bench, Archive* a) {
  RawFiles files(a->hostPath);
  RunReader(bench, files, files.counts, a->entries, a->image.size);
}

// The POSIX host, opened by DOS name from the archive's directory.
void BenchPosix(benchmark::State& bench, Archive* a) {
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
  RunOver run(posix);
  RunState* state = run.state.get();
  for (auto _ : bench) {
    state->entryTable.entryCount = 0;
    OpenArchive(state->platform, state->report, dosName, state->archiveFile);
    ReadZipDirectory(state->platform, state->report, state->entryTable, dosName, state->archiveFile);
    posix.Close(state->archiveFile);
  }
  std::filesystem::current_path(old);
  bench.counters["entries"] = a->entries;
  bench.counters["archive_MiB"] = a->image.size / 1048576.0;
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
      {"1000_entries_small", 1000, 64, "R1000.ZIP"},        {"65535_entries_small", 65535, 64, "R65535.ZIP"},
      {"1000_entries_64MiB", 1000, 1u << 16, "R64MIB.ZIP"}, {"1000_entries_1GiB", 1000, 1u << 20, "R1GIB.ZIP"},
      {"1000_entries_3GiB", 1000, 3u << 20, "R3GIB.ZIP"},
  };
  for (const Shape& s : shapes) {
    auto a = std::make_unique<Archive>();
    a->label = s.label;
    a->entries = s.entries;
    a->dataBytes = s.dataBytes;
    MakeLayout(a->image, s.entries, s.dataBytes);
    a->hostPath = std::string(dir) + "/" + s.name;
    WriteLayout(a->image, a->hostPath);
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
