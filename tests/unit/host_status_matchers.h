// Matchers for the host contract's answers, so that a failed check shows
// the DOS code and the host's words.
#pragma once

#include <gmock/gmock.h>

#include <ostream>

#include "platform/host_status.h"

namespace korvan {

inline void PrintTo(const HostStatus& status, std::ostream* os) {
  *os << "code " << status.code();
  if (!status.words().empty()) *os << " (" << status.words() << ")";
}

MATCHER(IsOk, "is ok") { return arg.ok(); }
MATCHER(IsNotFound, "is not found") { return arg.NotFound(); }
MATCHER(IsChanged, "is changed") { return arg.Changed(); }
MATCHER(IsNotEmpty, "is not empty") { return arg.NotEmpty(); }
MATCHER(IsNoTrash, "is no trash") { return arg.NoTrash(); }
MATCHER(IsFailed, "is another failure") { return arg.Failed(); }

}  // namespace korvan
