// Reading UTF-8: the one decoder that every reader of UTF-8 text shares.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvan {

// The code point of the valid UTF-8 sequence at text[at], and its length in
// bytes; 0 when none begins there: a byte that begins no sequence, one cut
// short, an overlong form, a surrogate or a value beyond Unicode. at lies
// within text.
std::size_t DecodeUtf8At(std::string_view text, std::size_t at, char32_t& cp);

}  // namespace korvan
