// The DOS date and time of the entries that pkzip keeps.
//
// libzip turns an entry's DOS date and time into a time_t when it reads the
// central directory and back when it writes the entry anew, so a date that is
// not a real one (day 0, 30 February, hour 25, ...) comes back as another,
// and in a zone with summer time so does an hour that the change of clocks
// skips. The raw date and time are read here from the old central directory
// and written back over what libzip wrote, in the central and the local
// header of each kept entry, before the new archive replaces the old one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pkzip {

struct EntryTime {
  std::string name;  // the raw name, to check that the entries line up
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// The raw name, time and date of every central directory record of the
// archive of size bytes in fd, in archive order; false, with the reason,
// when its end records or central directory cannot be read.
bool ReadEntryTimes(int fd, std::uint64_t size, std::vector<EntryTime>& entries, std::string& error);

// Gives the entries of the archive of size bytes in fd, which must be kept's
// in the same order and with the same names, kept's dates and times; false,
// with the reason, when the entries do not line up or cannot be written.
bool RestoreEntryTimes(int fd, std::uint64_t size, const std::vector<EntryTime>& kept, std::string& error);

}  // namespace pkzip
