// The list that pkzip is given, and the entries it stands for.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/byte_source.h"
#include "archive/zip_layout.h"

namespace pkzip {

// The names of a list, one a line, each line ended by CR LF or a bare LF
// (the last may have no ending).
std::vector<std::string> ParseList(std::string_view rest);

// The name that korvan's entry table holds for a raw entry name (after its
// last "/" within the first 255 bytes, cut to 12 bytes), in the upper case
// in which names are compared.
std::string TableKey(std::string_view rawName);

// A name as the archiver's messages show it, in quotes: code page 437 for a
// DOS name (kTable), the raw bytes of a whole name or a host path (kWhole)
// as UTF-8 when they are, each control byte as the glyph that korvan's
// report shows for it.
enum class NameMatch;
std::string Shown(std::string_view name, NameMatch match);

// Marks, in removed (one flag per entry of the layout), the entries that the
// names stand for. False, with the reason, when the list is not clear
// enough to act on: it is empty, holds an empty line or one name twice, or
// a name stands for no entry or for more than one, or it would remove
// every entry.
// How a listed name stands for entries: by the name korvan's DOS table
// holds (TableKey), or by the entry's whole raw name, exactly, byte for byte
// (long-name mode).
enum class NameMatch { kTable, kWhole };

bool ChooseEntries(const korvan::ZipLayout& layout, const std::vector<std::string>& names, std::vector<bool>& removed,
                   std::string& error, NameMatch match = NameMatch::kTable);

enum class Outcome {
  kDone,     // the new archive was written to the sink
  kRefused,  // nothing was written: the archive or the list is not fit to act on
  kFailed,   // the source or the sink failed
};

// The whole decision and the raw copy: reads the archive's layout, refuses
// one that is not rewritable, chooses the entries, and only then asks for
// the sink (which may give nullptr, a failure) and writes the new archive
// to it. removedCount tells how many entries went.
Outcome RemoveListed(korvan::ByteSource& source, const std::vector<std::string>& names,
                     const std::function<korvan::ByteSink*()>& openSink, std::size_t& removedCount, std::string& error,
                     NameMatch match = NameMatch::kTable);

// A path written by korvan for the whole-name form: "%" and two hex digits
// stand for a byte. False for a text that is not such a path.
bool UnescapePathWord(std::string_view word, std::string& path);

}  // namespace pkzip
