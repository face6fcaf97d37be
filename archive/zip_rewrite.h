// Removes entries from an archive by raw copy: every entry that stays keeps
// its local header, data and data descriptor byte for byte, in file order;
// its central header is copied with its new offset (in the ZIP64 field where
// it has one); the end record, and ZIP64 end record and locator where the
// archive had them or now needs them, are written anew with the archive's
// comment. Zero bytes of padding after the end record are dropped.
#pragma once

#include <string>
#include <vector>

#include "archive/byte_source.h"
#include "archive/zip_layout.h"

namespace korvan {

// removed holds one flag per entry of the layout, in its central order. The
// layout must be rewritable; false, with the reason, when it is not or when
// the source or the sink fails.
bool RewriteWithout(ByteSource& source, const ZipLayout& layout, const std::vector<bool>& removed, ByteSink& sink,
                    std::string& error);

}  // namespace korvan
