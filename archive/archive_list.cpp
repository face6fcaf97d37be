#include "archive/archive_list.h"

#include <new>

namespace korvan {

// The standard order of texts is that order: characters compare as unsigned
// char, and a text that is a prefix of another comes first.
bool NameLess(std::string_view a, std::string_view b) { return a < b; }

namespace {

// A node on the run's heap. Nodes are never freed one by one: the driver
// releases the heap to its mark at the end of the run.
ArchiveNameNode* NewNode(Platform& platform, std::string_view name) {
  void* block = platform.heap.Allocate(sizeof(ArchiveNameNode));
  if (block == nullptr) RuntimeError(platform, dos_error::kHeapOverflow);
  auto* node = new (block) ArchiveNameNode;
  node->name = name;
  return node;
}

// A name equal to one already listed goes behind every node of that name.
void InsertSorted(ArchiveNameNode*& head, ArchiveNameNode* node) {
  if (head == nullptr || NameLess(node->name, head->name)) {
    node->next = head;
    head = node;
    return;
  }
  ArchiveNameNode* at = head;
  while (at->next != nullptr && !NameLess(node->name, at->next->name)) at = at->next;
  node->next = at->next;
  at->next = node;
}

}  // namespace

void BuildArchiveList(Platform& platform, Report& report, std::string_view archiveTemplate, ArchiveNameNode*& head) {
  PathText pattern(archiveTemplate);
  head = nullptr;

  DosFiles& files = platform.files;
  SearchResult result;
  if (files.FindFirst(pattern, attribute::kAnyEntry, result) != dos_error::kNone) {
    FatalError(report, "No file found matching file specification");
  }
  do {
    // Only a plain directory is passed over; one that carries another bit
    // as well stays in the list.
    if (result.attribute == attribute::kDirectory) continue;
    InsertSorted(head, NewNode(platform, result.name));
  } while (files.FindNext(result) == dos_error::kNone);
}

FullPathText ArchivePath(std::string_view archiveDirectory, std::string_view archiveName) {
  FullPathText path(archiveDirectory);
  path.Append(archiveName);
  return path;
}

}  // namespace korvan
