/*
 * Converts texts between UTF-8 and UTF-16 with the Windows API, and reaches code page 437 through
 * UTF-8 as a middle step. The API is called twice for a conversion, first to measure and then to
 * fill.
 */
#include "platform/windows/windows_text.h"

#include <windows.h>

#include "text/cp437.h"

namespace korvan {

std::wstring WideOfUtf8(std::string_view utf8) {
  // Windows treats a length of 0 as an error, so an empty text is answered here.
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8OfWide(std::wstring_view wide, bool* ok) {
  if (ok) *ok = true;
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // The flag makes an unpaired surrogate fail instead of being replaced silently, which is how ok
  // learns of it.
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    // An unpaired surrogate: converted with the replacement character.
    if (ok) *ok = false;
    n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring WideOfCp437(std::string_view cp437) { return WideOfUtf8(Cp437ToUtf8(cp437)); }

bool Cp437OfWide(std::wstring_view wide, std::string& cp437) {
  bool utf16 = true, mapped = true;
  const std::string utf8 = Utf8OfWide(wide, &utf16);
  // Filled even when the result is false, so a caller must test the result before using the text.
  cp437 = Utf8ToCp437(utf8, &mapped);
  return utf16 && mapped;
}

}  // namespace korvan
