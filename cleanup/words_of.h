// Words for the values of an enumeration, as a table in the enumeration's
// order, checked when it is compiled: each row names its own value.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvan {

template <typename E>
struct WordOf {
  E value;
  std::string_view word;
};

// True when row i names the value i, and the last row the last value (of
// any table whose rows name their value).
template <typename Row, std::size_t N, typename E>
constexpr bool InEnumOrder(const Row (&table)[N], E last) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(table[i].value) != i) return false;
  }
  return table[N - 1].value == last;
}

template <typename E, std::size_t N>
constexpr std::string_view WordFor(const WordOf<E> (&table)[N], E value) {
  const auto at = static_cast<std::size_t>(value);
  return at < N ? table[at].word : std::string_view();
}

}  // namespace korvan
