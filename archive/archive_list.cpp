#include "archive/archive_list.h"

namespace korvan {

void BuildArchiveList(RunState& state, std::string_view archiveTemplate, ArchiveNameNode*& head) {
  (void)archiveTemplate;
  head = nullptr;
  (void)state;  // TODO: the directory search
}

}  // namespace korvan
