// A byte string in code page 437 with a fixed capacity. Storing a longer text
// keeps its first bytes up to the capacity, as every text of the run does.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan {

template <std::size_t Capacity>
class FixedText {
  static_assert(Capacity <= 255, "a text holds at most 255 bytes");

 public:
  static constexpr std::size_t kCapacity = Capacity;

  constexpr FixedText() = default;
  constexpr FixedText(std::string_view s) { Assign(s); }  // NOLINT: texts convert freely, cutting

  constexpr FixedText& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }

  // Keeps the first Capacity bytes of s.
  constexpr void Assign(std::string_view s) {
    length_ = static_cast<std::uint8_t>(std::min(s.size(), Capacity));
    std::copy_n(s.data(), length_, bytes_.data());
  }
  // Appends as much of s as fits.
  constexpr void Append(std::string_view s) {
    std::size_t n = std::min(s.size(), Capacity - length_);
    std::copy_n(s.data(), n, bytes_.data() + length_);
    length_ = static_cast<std::uint8_t>(length_ + n);
  }
  constexpr void Append(char c) { Append(std::string_view(&c, 1)); }
  constexpr void Clear() { length_ = 0; }

  constexpr std::string_view View() const { return {bytes_.data(), length_}; }
  constexpr operator std::string_view() const { return View(); }  // NOLINT
  std::string Str() const { return std::string(View()); }
  constexpr std::size_t Length() const { return length_; }
  constexpr bool Empty() const { return length_ == 0; }
  constexpr char operator[](std::size_t i) const { return bytes_[i]; }
  constexpr char& operator[](std::size_t i) { return bytes_[i]; }

  friend constexpr bool operator==(const FixedText& a, std::string_view b) { return a.View() == b; }

 private:
  std::array<char, Capacity> bytes_{};
  std::uint8_t length_ = 0;
};

using PathText = FixedText<65>;   // a DOS path as the run holds it
using NameText = FixedText<12>;   // a file name without a directory, 8.3
using WorkText = FixedText<255>;  // messages and work texts
// A whole DOS path: a directory of up to 65 characters and a file name behind
// it. DOS binds names of at most 79 characters.
using FullPathText = FixedText<79>;

}  // namespace korvan
