// Runs the ZIP directory reader over bytes held in memory, through the fake
// host, and describes what it found, one item a line:
//   report<TAB>LINE          each report line, without its CR LF
//   entry<TAB>NAME<TAB>SIZE<TAB>DATE<TAB>TIME<TAB>NAMECUT<TAB>SIZEOVER32BITS
//   complete<TAB>0|1
//   exit<TAB>CODE            only when the run ended (fatal or runtime error)
// Bytes outside printable ASCII, the tab and the backslash are written as
// \xHH in LINE and NAME.
#pragma once

#include <string>
#include <string_view>

namespace korvan::tools {

std::string DumpZipDirectory(std::string bytes, std::string_view dosPath = ".\\ARCHIVE.ZIP");

}  // namespace korvan::tools
