#include "cleanup/content_match.h"

#include <algorithm>
#include <cstring>

namespace korvan {
namespace {

constexpr std::size_t kBlock = 256 * 1024;

// Entries that carry data of their own: a regular file, and the hard link
// that holds the data of its set (cpio's last link).
bool CarriesData(const ListedEntry& e) {
  return e.kind == ListedKind::kRegular || (e.kind == ListedKind::kHardLink && e.size > 0);
}

}  // namespace

ContentComparer::ContentComparer(BaseDirectory& base, EntryContents& results)
    : base_(base), results_(results), buffer_(kBlock + 1) {
  results_.match.clear();
  results_.file.clear();
}

ContentComparer::~ContentComparer() { CloseFile(); }

void ContentComparer::Result(std::size_t index, ContentMatch m) {
  if (results_.match.size() <= index) {
    results_.match.resize(index + 1, ContentMatch::kNotCompared);
    results_.file.resize(index + 1);
  }
  results_.match[index] = m;
}

bool ContentComparer::Begin(std::size_t index, const ListedEntry& e, std::string_view path) {
  current_ = index;
  Result(index, ContentMatch::kNotCompared);
  if (!e.Usable() || !CarriesData(e) || e.Has(listed::kEncrypted) || e.Has(listed::kUnreadable)) return false;
  // One look at the file, the open itself: the open file's identity is the
  // one of the bytes read, and the ladder holds the entry's copy to that
  // very file. No file of that kind there, nothing compared; a file that
  // cannot be opened, unreadable.
  const HostStatus opened = base_.OpenFile(path, file_, opened_);
  if (!opened.ok()) {
    file_.reset();
    if (!opened.NotFound()) Result(index, ContentMatch::kUnreadable);
    return false;
  }
  if (opened_.size != e.size) {
    CloseFile();
    Result(index, ContentMatch::kDiffers);
    return false;
  }
  size_ = e.size;
  at_ = 0;
  endSeen_ = false;
  Result(index, ContentMatch::kUnreadable);  // until every byte has agreed
  return true;
}

bool ContentComparer::Data(const void* bytes, std::size_t count) {
  const auto* entry = static_cast<const char*>(bytes);
  while (count > 0) {
    const std::size_t n = std::min(count, kBlock);
    if (at_ + n > size_) return Differs();
    // The last block asks for a byte more: a read that stops short of it is
    // at the file's end, so the file ends where the entry does without a
    // read of its own.
    const bool last = at_ + n == size_;
    const std::size_t asked = last ? n + 1 : n;
    std::size_t got = 0;
    if (!file_->ReadAt(at_, buffer_.data(), asked, got).ok()) return false;
    if (got < n) return false;
    if (std::memcmp(buffer_.data(), entry, n) != 0) return Differs();
    // A file that goes on is left to End, which reads past the end itself.
    endSeen_ = last && got == n;
    at_ += n;
    entry += n;
    count -= n;
  }
  return true;
}

void ContentComparer::End(std::size_t index, bool whole) {
  if (whole && at_ == size_ && results_.match[index] == ContentMatch::kUnreadable) {
    // No byte beyond the entry's: the file ends where it does (seen by the
    // last block's read; for an empty entry, asked here).
    char extra = 0;
    std::size_t got = 0;
    if (endSeen_ || (file_->ReadAt(at_, &extra, 1, got).ok() && got == 0)) {
      results_.match[index] = ContentMatch::kEqual;
      results_.file[index] = opened_;
    }
  }
  CloseFile();
}

bool ContentComparer::Differs() {
  results_.match[current_] = ContentMatch::kDiffers;
  return false;
}

void ContentComparer::CloseFile() { file_.reset(); }  // a file that was only read

}  // namespace korvan
