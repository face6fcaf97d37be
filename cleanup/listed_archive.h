// Archives of other formats than ZIP in long-name mode (libarchive's
// listing): each entry through the same ladder as a ZIP entry's, compared by
// size and time, or by its bytes under --content.
#pragma once

#include <memory>

#include "archive/libarchive_source.h"
#include "cleanup/content_match.h"
#include "cleanup/long_names.h"
#include "cleanup/match_entries.h"
#include "cleanup/outcomes.h"
#include "platform/host_tree.h"
#include "platform/platform.h"
#include "report/report.h"

namespace korvan {

// An archive of another format than ZIP, listed in full before anything is
// compared; under --content its entries' bytes were compared as the listing
// streamed them (through base, opened then). Never under -d: only ZIP
// archives can have entries removed. False when it was not processed in
// full; end learns whether it was read in full, and why not.
bool CleanListedArchive(Platform& platform, Report& report, Outcomes& outcomes, HostTree& tree,
                        std::unique_ptr<BaseDirectory>& base, const ArchiveListing& listing,
                        const EntryContents& contents, const LongNameArchive& archive, const RunSettings& settings,
                        ArchiveEnd& end);

}  // namespace korvan
