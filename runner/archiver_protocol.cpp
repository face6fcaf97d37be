/*
 * Writes paths and marked-file lists as printable text and reads them back. One byte test,
 * StaysAsItIs, serves both directions: EscapePath escapes what fails it, and UnescapePath refuses
 * such a byte when it stands bare. Since an escaped path holds no blank or LF, ParseMarkedFiles
 * can split at those bytes without ambiguity, and one bad line voids the whole list.
 */
#include "runner/archiver_protocol.h"

namespace korvan {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool StaysAsItIs(unsigned char b) { return b > 32 && b < 127 && b != '%'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    const auto b = static_cast<unsigned char>(ch);
    if (StaysAsItIs(b)) {
      out += ch;
    } else {
      out += '%';
      // A blank, 32, gives 32 >> 4 = 2 and 32 & 15 = 0, hence "%20".
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::optional<std::string> UnescapePath(std::string_view word) {
  std::string path;
  path.reserve(word.size());
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto b = static_cast<unsigned char>(word[i]);
    if (b != '%') {
      if (!StaysAsItIs(b)) return std::nullopt;
      path += word[i];
      continue;
    }
    // "%4" at the end of the word leaves 2 bytes and is refused here, before the reads below could
    // run past the word.
    if (word.size() - i < 3) return std::nullopt;
    const int high = HexValue(word[i + 1]), low = HexValue(word[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    path += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (path.empty()) return std::nullopt;
  return path;
}

std::string FormatMarkedFiles(const std::vector<MarkedFile>& files) {
  std::string out;
  for (const MarkedFile& f : files) {
    out += FormatFileIdentity(f.identity);
    out += ' ';
    out += EscapePath(f.path);
    out += '\n';
  }
  return out;
}

std::optional<std::vector<MarkedFile>> ParseMarkedFiles(std::string_view text) {
  std::vector<MarkedFile> files;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // Only the first blank splits; a second one falls into the path word, where UnescapePath
    // refuses it.
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::optional<FileIdentity> identity = ParseFileIdentity(line.substr(0, blank));
    std::optional<std::string> path = UnescapePath(line.substr(blank + 1));
    if (!identity || !path) return std::nullopt;
    files.push_back({std::move(*path), *identity});
  }
  return files;
}

}  // namespace korvan
