// The archives that the template names, and where each of them lies.
#pragma once

#include <string_view>

#include "platform/platform.h"
#include "report/report.h"
#include "text/fixed_text.h"

namespace korvan {

// One archive name of the list, in the archive directory.
struct ArchiveNameNode {
  NameText name;
  ArchiveNameNode* next = nullptr;
};

// Expands the template into the list of archive names, in ascending byte
// order, with its nodes on the platform's heap. Ends the run through
// FatalError when nothing matches.
void BuildArchiveList(Platform& platform, Report& report, std::string_view archiveTemplate, ArchiveNameNode*& head);

// The order of the list: byte by byte, each byte unsigned, over the length of
// the shorter name; when they agree that far, the shorter name comes first.
bool NameLess(std::string_view a, std::string_view b);

// The path of an archive of the list: the archive directory (which ends in
// "\" or ":") and the archive's name, whole.
FullPathText ArchivePath(std::string_view archiveDirectory, std::string_view archiveName);

}  // namespace korvan
