/*
 * Turns a file identity into one line of decimal text and back, with the parser taking the fields
 * in the order the formatter writes them.
 */
#include "platform/file_identity.h"

#include <charconv>

namespace korvan {

namespace {

// A decimal number up to the separator (or the end when there is none);
// the text moves past both.
template <typename T>
bool Take(std::string_view& text, char separator, T& value) {
  std::size_t end = separator == '\0' ? text.size() : text.find(separator);
  if (end == std::string_view::npos || end == 0) return false;
  std::string_view digits = text.substr(0, end);
  if (digits[0] == '+' || (digits[0] == '-' && !std::is_signed_v<T>)) return false;
  auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Refuses trailing characters, as in "12x", and numbers too large for the field's type.
  if (error != std::errc() || rest != digits.data() + digits.size()) return false;
  text.remove_prefix(separator == '\0' ? end : end + 1);
  return true;
}

}  // namespace

std::string FormatFileIdentity(const FileIdentity& id) {
  return std::to_string(id.device) + ":" + std::to_string(id.inode) + ":" + std::to_string(id.size) + ":" +
         std::to_string(id.modifiedSeconds) + "." + std::to_string(id.modifiedNanoseconds);
}

std::optional<FileIdentity> ParseFileIdentity(std::string_view text) {
  FileIdentity id;
  // The last field is a plain count, not a decimal fraction: "5.7" means 5 seconds and 7
  // nanoseconds, matching the formatter, which writes no leading zeros.
  if (!Take(text, ':', id.device) || !Take(text, ':', id.inode) || !Take(text, ':', id.size) ||
      !Take(text, '.', id.modifiedSeconds) || !Take(text, '\0', id.modifiedNanoseconds) || !text.empty() ||
      id.modifiedNanoseconds < 0 || id.modifiedNanoseconds > 999999999) {
    return std::nullopt;
  }
  return id;
}

}  // namespace korvan
