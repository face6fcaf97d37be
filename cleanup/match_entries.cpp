#include "cleanup/match_entries.h"

namespace korvan {

void MatchEntries(RunState& state, EntryTable& entryTable, std::string_view targetDirectory, bool verify,
                  bool test, bool force, bool deleteFromArchive) {
  (void)entryTable; (void)targetDirectory; (void)verify; (void)force; (void)deleteFromArchive;
  state.markedCount = 0;
  if (test && !deleteFromArchive) {
    state.report.LineEnd();
    state.report.Write("Test specified -- directory files not deleted");
    state.report.LineEnd();
  }
}

void DeleteAndReport(RunState& state, std::string_view path, std::string_view message) {
  CheckIo(state.platform, state.platform.files.Erase(path));
  state.report.Write(message);
  state.report.LineEnd();
}

}  // namespace korvan
