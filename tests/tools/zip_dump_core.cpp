/*
 * Runs the ZIP directory reader on an in-memory file and renders the outcome as tab-separated
 * lines. RunToEnd drives the read inside the fake host, and an ended run surfaces as a FakeExit
 * whose code is kept. The host and the table outlive that call, so the report text and the entries
 * stored before a failure are still described afterwards.
 */
#include <cstdio>
#include <memory>

#include "archive/zip_reader.h"
#include "driver/run_end.h"
#include "platform/fake/fake_platform.h"
#include "report/report.h"
#include "tests/tools/zip_dump.h"

namespace korvan::tools {

namespace {

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      char hex[5];
      // Four characters and the closing zero fill hex exactly: byte 9 becomes \x09.
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

void DescribeReport(std::string_view output, std::string& out) {
  while (!output.empty()) {
    std::size_t end = output.find("\r\n");
    // With no CR LF left, end is npos and substr takes the whole rest, so an unfinished last line
    // is reported too.
    std::string_view line = output.substr(0, end);
    out += "report\t" + Escaped(line) + "\n";
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 2);
  }
}

}  // namespace

std::string DumpZipDirectory(std::string bytes, std::string_view dosPath) {
  auto host = std::make_unique<FakeHost>();
  host->files.AddFile(dosPath, std::move(bytes));
  Report report(host->platform);
  auto table = std::make_unique<EntryTable>();

  std::string out;
  // Stays -1 when no FakeExit comes, which leaves out the exit line.
  int exitCode = -1;
  try {
    RunToEnd(host->platform, [&] {
      FileHandle archiveFile = kNoFile;
      OpenArchive(host->platform, report, dosPath, archiveFile);
      ReadZipDirectory(host->platform, report, *table, dosPath, archiveFile);
    });
  } catch (const FakeExit& e) {
    exitCode = e.code;
  }
  DescribeReport(host->console.output, out);
  for (std::uint16_t i = 0; i < table->entryCount; ++i) {
    const ArchiveEntry& e = table->slots[i];
    out += "entry\t" + Escaped(e.name) + "\t" + std::to_string(e.uncompressedSize) + "\t" + std::to_string(e.date) +
           "\t" + std::to_string(e.time) + "\t" + (e.nameCut ? "1" : "0") + "\t" + (e.sizeOver32Bits ? "1" : "0") +
           "\n";
  }
  out += std::string("complete\t") + (table->complete ? "1" : "0") + "\n";
  if (exitCode >= 0) out += "exit\t" + std::to_string(exitCode) + "\n";
  return out;
}

}  // namespace korvan::tools
