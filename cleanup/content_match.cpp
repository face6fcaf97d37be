#include "cleanup/content_match.h"

#include <algorithm>
#include <cstring>

namespace korvan {
namespace {

// Entries that carry data of their own: a regular file, and the hard link
// that holds the data of its set (cpio's last link).
bool CarriesData(const ListedEntry& e) {
  return e.kind == ListedKind::kRegular || (e.kind == ListedKind::kHardLink && e.size > 0);
}

class Comparer final : public EntryDataSink {
 public:
  Comparer(const ArchiveListing& listing, BaseDirectory& base, ArchiveFileHost& files, std::string_view directory,
           EntryContents& results)
      : listing_(listing), base_(base), files_(files), directory_(directory), results_(results) {}
  ~Comparer() { CloseFile(); }
  Comparer(const Comparer&) = delete;
  Comparer& operator=(const Comparer&) = delete;

  bool Begin(std::size_t index, const ListedEntry& e) override {
    current_ = index;
    if (!e.Usable() || !CarriesData(e) || e.Has(listed::kEncrypted) || e.Has(listed::kUnreadable)) return false;
    const std::string path(listing_.Name(e));
    NodeInfo info;
    if (base_.Lookup(path, info) != TreeStatus::kOk || info.kind != NodeKind::kRegular) return false;
    if (info.identity.size != e.size) {
      results_.match[index] = ContentMatch::kDiffers;
      return false;
    }
    // The file opened by its host path must be the one found beneath the
    // directory: no link on the way leads elsewhere.
    HostFileInfo opened;
    std::string error;
    if (!files_.OpenForReading(directory_ + path, file_, opened, error) || !(opened.identity == info.identity)) {
      CloseFile();
      results_.match[index] = ContentMatch::kUnreadable;
      return false;
    }
    size_ = e.size;
    at_ = 0;
    opened_ = info.identity;
    results_.match[index] = ContentMatch::kUnreadable;  // until every byte has agreed
    return true;
  }

  bool Data(const void* bytes, std::size_t count) override {
    const auto* entry = static_cast<const char*>(bytes);
    while (count > 0) {
      const std::size_t n = std::min(count, kBlock);
      if (at_ + n > size_) return Differs();
      std::size_t got = 0;
      std::string error;
      if (!files_.ReadAt(file_, at_, buffer_.data(), n, got, error)) return false;
      if (got != n) return false;
      if (std::memcmp(buffer_.data(), entry, n) != 0) return Differs();
      at_ += n;
      entry += n;
      count -= n;
    }
    return true;
  }

  void End(std::size_t index, bool whole) override {
    if (whole && at_ == size_ && results_.match[index] == ContentMatch::kUnreadable) {
      // No byte beyond the entry's: the file ends where it does.
      char extra = 0;
      std::size_t got = 0;
      std::string error;
      if (files_.ReadAt(file_, at_, &extra, 1, got, error) && got == 0) {
        results_.match[index] = ContentMatch::kEqual;
        results_.file[index] = opened_;
      }
    }
    CloseFile();
  }

 private:
  static constexpr std::size_t kBlock = 256 * 1024;

  bool Differs() {
    results_.match[current_] = ContentMatch::kDiffers;
    return false;
  }
  void CloseFile() {
    if (file_ == kNoHostFile) return;
    std::string error;
    files_.Close(file_, error);
    file_ = kNoHostFile;
  }

  const ArchiveListing& listing_;
  BaseDirectory& base_;
  ArchiveFileHost& files_;
  std::string directory_;
  EntryContents& results_;
  std::vector<char> buffer_ = std::vector<char>(kBlock);
  HostFile file_ = kNoHostFile;
  std::size_t current_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t at_ = 0;
  FileIdentity opened_;
};

}  // namespace

bool CompareEntryContents(ByteSource& source, const ArchiveListing& listing, BaseDirectory& base,
                          ArchiveFileHost& files, std::string_view directory, EntryContents& results,
                          std::string& fault) {
  results.match.assign(listing.entries.size(), ContentMatch::kNotCompared);
  results.file.assign(listing.entries.size(), FileIdentity{});
  Comparer comparer(listing, base, files, directory, results);
  if (StreamArchiveData(source, listing, comparer, fault)) return true;
  results.match.assign(listing.entries.size(), ContentMatch::kNotCompared);
  return false;
}

}  // namespace korvan
