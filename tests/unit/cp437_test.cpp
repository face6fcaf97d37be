#include "text/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace korvan {
namespace {

// A byte of the upper half goes in as its character wherever it stands in a
// run of ASCII, and whatever the run's length; what is there already stays.
TEST(AppendCp437AsUtf8, ConvertsEveryByteAtEveryPlaceOfAnAsciiRun) {
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const std::string alone = Cp437ToUtf8(std::string_view(&byte, 1));
    for (std::size_t length = 1; length <= 20; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string cp437(length, 'a');
        cp437[at] = byte;
        std::string out = "kept";
        AppendCp437AsUtf8(out, cp437);
        const std::string expected = "kept" + std::string(at, 'a') + alone + std::string(length - at - 1, 'a');
        ASSERT_EQ(out, expected) << "byte " << value << " at " << at << " of " << length;
      }
    }
  }
}

TEST(AppendCp437AsUtf8, ConvertsSeveralUpperHalfBytesApart) {
  std::string out;
  AppendCp437AsUtf8(out, "ABCDEFGHIJ\x81KLMNOPQRSTUVWXYZ\x94\x84");
  EXPECT_EQ(out, "ABCDEFGHIJ\xC3\xBCKLMNOPQRSTUVWXYZ\xC3\xB6\xC3\xA4");
}

}  // namespace
}  // namespace korvan
