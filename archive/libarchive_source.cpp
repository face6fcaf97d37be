#include "archive/libarchive_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <set>

#if KORVAN_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <clocale>
#endif

namespace korvan {

bool NormaliseArchivePath(std::string_view raw, std::string& path) {
  path.clear();
  if (!raw.empty() && raw.front() == '/') return false;
  std::size_t at = 0;
  while (at <= raw.size()) {
    std::size_t end = raw.find('/', at);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view part = raw.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    if (!path.empty()) path += '/';
    path += part;
  }
  return true;
}

namespace {

// What the whole listing shows only once every entry is in: each path
// listed again supersedes its earlier entries, and a path that runs through
// a symbolic link entry (or a hard link to one) is unusable.
void SettleNames(ArchiveListing& listing) {
  std::vector<std::uint32_t> order(listing.entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return listing.Name(listing.entries[a]) < listing.Name(listing.entries[b]);
  });
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    ListedEntry& e = listing.entries[order[i]];
    if (listing.Name(e) == listing.Name(listing.entries[order[i + 1]])) e.flags |= listed::kSuperseded;
  }
  std::set<std::string_view> links;
  for (const ListedEntry& e : listing.entries) {
    if (e.kind == ListedKind::kSymbolicLink && !e.Has(listed::kUnusableName)) links.insert(listing.Name(e));
  }
  if (links.empty()) return;
  auto through = [&](std::string_view path) {
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (links.count(path.substr(0, slash)) != 0) return true;
    }
    return false;
  };
  for (ListedEntry& e : listing.entries) {
    if (through(listing.Name(e)) || (e.kind == ListedKind::kHardLink && through(listing.Link(e)))) {
      e.flags |= listed::kUnusableName;
    }
  }
}

}  // namespace

#if KORVAN_HAVE_LIBARCHIVE

bool ArchiveFormatsAvailable() { return true; }

namespace {

constexpr std::size_t kBlock = 128 * 1024;

// Names are read as UTF-8 where the archive stores them as characters (pax,
// 7z, Joliet): libarchive converts them to the reading thread's locale.
// Names stored as bytes stay as they are.
class Utf8Names {
 public:
  Utf8Names() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) previous_ = uselocale(utf8);
  }
  ~Utf8Names() {
    if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
  }
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

// Every filter and format that libarchive reads by itself from the bytes
// given. Not those of "all" that reach beyond them: a filter without its
// library built in runs an outside program (lrzip, lzop, grzip), and the
// mtree format reads the files that its list names; nor xar, whose XML
// reader would bring a second XML and Unicode library into korvan.
void SupportFormats(struct archive* a) {
  for (auto filter :
       {archive_read_support_filter_bzip2, archive_read_support_filter_compress, archive_read_support_filter_gzip,
        archive_read_support_filter_lzip, archive_read_support_filter_lzma, archive_read_support_filter_xz,
        archive_read_support_filter_zstd, archive_read_support_filter_lz4, archive_read_support_filter_uu,
        archive_read_support_filter_rpm}) {
    filter(a);
  }
  for (auto format :
       {archive_read_support_format_7zip, archive_read_support_format_ar, archive_read_support_format_cab,
        archive_read_support_format_cpio, archive_read_support_format_empty, archive_read_support_format_iso9660,
        archive_read_support_format_lha, archive_read_support_format_rar, archive_read_support_format_rar5,
        archive_read_support_format_tar, archive_read_support_format_warc, archive_read_support_format_zip}) {
    format(a);
  }
}

// One reading of the archive's stream, fed from the byte source.
class Reading {
 public:
  explicit Reading(ByteSource& source) : source_(source), buffer_(kBlock) {}
  ~Reading() {
    if (archive_ != nullptr) archive_read_free(archive_);
    if (gunzip_) inflateEnd(&gzip_);
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  // False, with the reason, when the stream is no archive that libarchive reads.
  bool Open(std::string& fault) {
    if (!source_.Size(size_)) {
      readFailed = true;
      fault = "the archive's size cannot be told";
      return false;
    }
    archive_ = archive_read_new();
    if (archive_ == nullptr) {
      fault = "no memory to read the archive";
      return false;
    }
    SupportFormats(archive_);
    archive_read_set_callback_data(archive_, this);
    if (Gzip()) {
      // libarchive does not check a gzip stream's CRC and length: zlib
      // decodes it here, checking each member's, and libarchive reads what
      // it gives.
      if (inflateInit2(&gzip_, 16 + MAX_WBITS) != Z_OK) {
        fault = "no memory to read the archive";
        return false;
      }
      gunzip_ = true;
      input_.resize(kBlock);
      archive_read_set_read_callback(archive_, &Reading::ReadGzip);
    } else {
      archive_read_set_read_callback(archive_, &Reading::Read);
      archive_read_set_skip_callback(archive_, &Reading::Skip);
      archive_read_set_seek_callback(archive_, &Reading::Seek);
    }
    if (archive_read_open1(archive_) != ARCHIVE_OK) {
      fault = Error();
      return false;
    }
    return true;
  }

  struct archive* Archive() {
    return archive_;
  }
  std::string Error() const {
    if (readFailed) return "the archive cannot be read";
    if (gzipFault_ != nullptr) return gzipFault_;
    const char* text = archive_ != nullptr ? archive_error_string(archive_) : nullptr;
    return text != nullptr ? text : "libarchive gave no reason";
  }
  // A compressed stream was recognised, whether or not an archive is in it.
  bool Compressed() const { return gunzip_ || (archive_ != nullptr && archive_filter_count(archive_) > 1); }
  // A stream that needs no decoding: no filter but "none".
  bool Plain() const { return !gunzip_ && archive_filter_count(archive_) <= 1; }

  // After the archive's end: a gzip stream is decoded to its end, where
  // its last member's CRC and length are checked. False, with the reason,
  // when they do not hold.
  bool Drain(std::string& fault) {
    if (!gunzip_) return true;
    const void* block = nullptr;
    for (;;) {
      const la_ssize_t got = ReadGzip(archive_, this, &block);
      if (got == 0) return true;
      if (got < 0) {
        fault = Error();
        return false;
      }
    }
  }

  bool readFailed = false;

 private:
  static la_ssize_t Read(struct archive* a, void* data, const void** block) {
    auto& self = *static_cast<Reading*>(data);
    *block = self.buffer_.data();
    if (self.position_ >= self.size_) return 0;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(self.buffer_.size(), self.size_ - self.position_));
    std::size_t got = 0;
    if (!self.source_.ReadAt(self.position_, self.buffer_.data(), count, got)) {
      self.readFailed = true;
      archive_set_error(a, EIO, "the archive cannot be read");
      return ARCHIVE_FATAL;
    }
    self.position_ += got;
    return static_cast<la_ssize_t>(got);
  }
  bool Gzip() {
    unsigned char magic[2] = {};
    std::size_t got = 0;
    return size_ >= 18 && source_.ReadAt(0, magic, 2, got) && got == 2 && magic[0] == 0x1F && magic[1] == 0x8B;
  }
  static la_ssize_t ReadGzip(struct archive* a, void* data, const void** block) {
    auto& self = *static_cast<Reading*>(data);
    *block = self.buffer_.data();
    z_stream& z = self.gzip_;
    z.next_out = reinterpret_cast<Bytef*>(self.buffer_.data());
    z.avail_out = static_cast<uInt>(self.buffer_.size());
    while (z.avail_out == self.buffer_.size()) {
      if (z.avail_in == 0) {
        if (self.position_ >= self.size_) {
          if (self.memberOpen_) return self.GzipFault(a, "the gzip stream is truncated");
          return 0;
        }
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(self.input_.size(), self.size_ - self.position_));
        std::size_t got = 0;
        if (!self.source_.ReadAt(self.position_, self.input_.data(), count, got)) {
          self.readFailed = true;
          return self.GzipFault(a, "the archive cannot be read");
        }
        if (got == 0) return self.GzipFault(a, "the gzip stream is truncated");
        self.position_ += got;
        z.next_in = reinterpret_cast<Bytef*>(self.input_.data());
        z.avail_in = static_cast<uInt>(got);
      }
      if (!self.memberOpen_) {
        // Another member follows; zero bytes of padding after the last
        // one end the stream.
        if (*z.next_in == 0) {
          while (z.avail_in > 0 && *z.next_in == 0) {
            ++z.next_in;
            --z.avail_in;
          }
          if (z.avail_in > 0) return self.GzipFault(a, "bytes that are no gzip member follow the stream");
          continue;
        }
        if (inflateReset(&z) != Z_OK) return self.GzipFault(a, "the gzip stream cannot be decoded");
        self.memberOpen_ = true;
      }
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        self.memberOpen_ = false;
      } else if (r != Z_OK && r != Z_BUF_ERROR) {
        return self.GzipFault(a, r == Z_DATA_ERROR ? "the gzip stream is damaged (a bad CRC, length or code)"
                                                   : "the gzip stream cannot be decoded");
      }
    }
    return static_cast<la_ssize_t>(self.buffer_.size() - z.avail_out);
  }
  la_ssize_t GzipFault(struct archive* a, const char* why) {
    archive_set_error(a, EIO, "%s", why);
    gzipFault_ = why;
    return ARCHIVE_FATAL;
  }
  static la_int64_t Skip(struct archive*, void* data, la_int64_t request) {
    auto& self = *static_cast<Reading*>(data);
    if (request <= 0 || self.position_ >= self.size_) return 0;
    const std::uint64_t skip =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(request), self.size_ - self.position_);
    self.position_ += skip;
    return static_cast<la_int64_t>(skip);
  }
  static la_int64_t Seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto& self = *static_cast<Reading*>(data);
    std::int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<std::int64_t>(self.position_);
    if (whence == SEEK_END) base = static_cast<std::int64_t>(self.size_);
    if (offset > 0 && base > INT64_MAX - offset) return ARCHIVE_FATAL;
    const std::int64_t to = base + offset;
    if (to < 0 || static_cast<std::uint64_t>(to) > self.size_) return ARCHIVE_FATAL;
    self.position_ = static_cast<std::uint64_t>(to);
    return to;
  }

  ByteSource& source_;
  std::vector<char> buffer_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  struct archive* archive_ = nullptr;
  bool gunzip_ = false;
  bool memberOpen_ = false;
  z_stream gzip_{};
  std::vector<char> input_;
  const char* gzipFault_ = nullptr;
};

ListedKind KindOf(struct archive_entry* e) {
  if (archive_entry_hardlink(e) != nullptr) return ListedKind::kHardLink;
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return ListedKind::kRegular;
    case AE_IFDIR:
      return ListedKind::kDirectory;
    case AE_IFLNK:
      return ListedKind::kSymbolicLink;
    case AE_IFCHR:
    case AE_IFBLK:
      return ListedKind::kDevice;
    case AE_IFIFO:
      return ListedKind::kFifo;
    case AE_IFSOCK:
      return ListedKind::kSocket;
    default:
      return ListedKind::kOther;
  }
}

const char* RawName(struct archive_entry* e) {
  const char* name = archive_entry_pathname(e);
  return name != nullptr ? name : archive_entry_pathname_utf8(e);
}

// Whether the format keeps no check value of an entry's data, so that a
// plain stream's data may be skipped unread.
bool Unchecked(int format) {
  switch (format & ARCHIVE_FORMAT_BASE_MASK) {
    case ARCHIVE_FORMAT_TAR:
    case ARCHIVE_FORMAT_CPIO:
    case ARCHIVE_FORMAT_AR:
    case ARCHIVE_FORMAT_ISO9660:
      return true;
    default:
      return false;
  }
}

std::uint32_t Put(ArchiveListing& listing, std::string_view bytes, std::uint64_t& at) {
  at = listing.names.size();
  listing.names.insert(listing.names.end(), bytes.begin(), bytes.end());
  return static_cast<std::uint32_t>(bytes.size());
}

// The entry as read from its header, its name and link normalised.
ListedEntry Describe(ArchiveListing& listing, struct archive_entry* e) {
  ListedEntry out;
  out.kind = KindOf(e);
  if (archive_entry_size_is_set(e) && archive_entry_size(e) > 0) {
    out.size = static_cast<std::uint64_t>(archive_entry_size(e));
  }
  if (archive_entry_mtime_is_set(e)) {
    out.flags |= listed::kHasTime;
    out.modifiedSeconds = archive_entry_mtime(e);
    const long nanoseconds = archive_entry_mtime_nsec(e);
    if (nanoseconds > 0 && nanoseconds < 1000000000) {
      out.flags |= listed::kHasNanoseconds;
      out.modifiedNanoseconds = static_cast<std::uint32_t>(nanoseconds);
    }
  }
  if (archive_entry_is_encrypted(e)) out.flags |= listed::kEncrypted;
  const char* raw = RawName(e);
  std::string path;
  if (raw == nullptr || *raw == '\0' || !NormaliseArchivePath(raw, path)) {
    out.flags |= listed::kUnusableName;
    if (raw == nullptr) out.flags |= listed::kUnreadable;
    path = raw != nullptr ? raw : "";
  } else if (path.empty()) {
    out.flags |= out.kind == ListedKind::kDirectory ? listed::kArchiveDirectory : listed::kUnusableName;
  }
  out.nameLength = Put(listing, path, out.nameAt);
  if (out.kind == ListedKind::kHardLink) {
    std::string target;
    if (!NormaliseArchivePath(archive_entry_hardlink(e), target) || target.empty()) {
      out.flags |= listed::kUnusableName;
    }
    out.linkLength = Put(listing, target, out.linkAt);
  } else if (out.kind == ListedKind::kSymbolicLink) {
    const char* target = archive_entry_symlink(e);
    if (target == nullptr) target = archive_entry_symlink_utf8(e);
    if (target == nullptr) {
      out.flags |= listed::kUnreadable;
      target = "";
    }
    out.linkLength = Put(listing, target, out.linkAt);
  }
  return out;
}

// Reads (or, where nothing could be checked and no sink wants it, skips)
// the data of the entry just described, to its end, handing it to the sink
// while it takes it. False when the archive cannot be read on.
bool TakeData(Reading& reading, ArchiveListing& listing, ListedEntry& entry, bool skip, EntryDataSink* sink,
              std::size_t index) {
  struct archive* a = reading.Archive();
  bool wanted = sink != nullptr && sink->Begin(index, entry, listing.Name(entry));
  const bool begun = wanted;
  if (skip && !wanted) {
    if (archive_read_data_skip(a) == ARCHIVE_OK) return true;
    entry.flags |= listed::kUnreadable;
    listing.fault = reading.Error();
    return false;
  }
  static const char kZeros[4096] = {};
  std::uint64_t delivered = 0;
  int r = ARCHIVE_OK;
  for (;;) {
    const void* block = nullptr;
    std::size_t count = 0;
    la_int64_t offset = 0;
    r = archive_read_data_block(a, &block, &count, &offset);
    if (r != ARCHIVE_OK) break;
    // A sparse entry's holes read as zeros.
    while (wanted && delivered < static_cast<std::uint64_t>(offset)) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof kZeros, offset - delivered));
      wanted = sink->Data(kZeros, n);
      delivered += n;
    }
    if (wanted && count > 0) wanted = sink->Data(block, count);
    delivered = std::max<std::uint64_t>(delivered, static_cast<std::uint64_t>(offset) + count);
  }
  if (r == ARCHIVE_EOF) {
    if (entry.size == 0) entry.size = delivered;
    while (wanted && delivered < entry.size) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof kZeros, entry.size - delivered));
      wanted = sink->Data(kZeros, n);
      delivered += n;
    }
  }
  if (begun) sink->End(index, r == ARCHIVE_EOF && wanted);
  if (r == ARCHIVE_EOF) return true;
  entry.flags |= listed::kUnreadable;
  if (r == ARCHIVE_FAILED && entry.Has(listed::kEncrypted)) return true;  // the archive reads on
  if (listing.fault.empty()) listing.fault = reading.Error();
  return r != ARCHIVE_FATAL;
}

}  // namespace

ArchiveListing ReadArchiveListing(ByteSource& source, EntryDataSink* sink) {
  ArchiveListing listing;
  Utf8Names names;
  Reading reading(source);
  if (!reading.Open(listing.fault)) {
    listing.readFailed = reading.readFailed;
    listing.compressed = reading.Compressed();
    return listing;
  }
  listing.compressed = reading.Compressed();
  struct archive* a = reading.Archive();
  bool fine = true;
  for (;;) {
    struct archive_entry* header = nullptr;
    const int r = archive_read_next_header(a, &header);
    if (listing.format == 0) {
      listing.format = archive_format(a);
      const char* name = archive_format_name(a);
      listing.formatName = name != nullptr ? name : "";
      if ((listing.format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP) {
        listing.zip = true;
        listing.fault = "a ZIP archive";
        return listing;
      }
    }
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      // A damaged header: libarchive would skip on to the next one it
      // finds, and the entry between is lost.
      fine = false;
      listing.fault = reading.Error();
      break;
    }
    ListedEntry entry = Describe(listing, header);
    if (r == ARCHIVE_WARN) {
      fine = false;
      entry.flags |= listed::kUnreadable;
      if (listing.fault.empty()) listing.fault = reading.Error();
    }
    const bool more = TakeData(reading, listing, entry, reading.Plain() && Unchecked(archive_format(a)), sink,
                               listing.entries.size());
    if (entry.Has(listed::kUnreadable) && !entry.Has(listed::kEncrypted)) fine = false;
    listing.entries.push_back(entry);
    if (!more) {
      fine = false;
      break;
    }
  }
  listing.readFailed = reading.readFailed;
  if ((listing.format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_EMPTY) {
    fine = false;
    listing.fault = "an empty file";
  }
  if (fine && !reading.Drain(listing.fault)) fine = false;
  if (fine && archive_read_close(a) != ARCHIVE_OK) {
    fine = false;
    listing.fault = reading.Error();
  }
  listing.complete = fine && !listing.readFailed;
  if (!listing.complete && listing.fault.empty()) listing.fault = "the archive was not read to its end";
  SettleNames(listing);
  return listing;
}

std::string OtherArchiveFormat(ByteSource& source) {
  Reading reading(source);
  std::string fault;
  if (!reading.Open(fault)) return "";
  struct archive* a = reading.Archive();
  struct archive_entry* header = nullptr;
  const int r = archive_read_next_header(a, &header);
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return "";
  const int format = archive_format(a);
  const int base = format & ARCHIVE_FORMAT_BASE_MASK;
  if (format == 0 || base == ARCHIVE_FORMAT_ZIP || base == ARCHIVE_FORMAT_EMPTY) return "";
  const char* name = archive_format_name(a);
  return name != nullptr && *name != 0 ? name : "archive";
}

#else  // a build without libarchive

bool ArchiveFormatsAvailable() { return false; }

std::string OtherArchiveFormat(ByteSource&) { return ""; }

ArchiveListing ReadArchiveListing(ByteSource&, EntryDataSink*) {
  ArchiveListing listing;
  listing.unavailable = true;
  listing.fault = "this build reads ZIP archives only";
  SettleNames(listing);
  return listing;
}

#endif

}  // namespace korvan
