// The moments of an erase-if-unchanged at which another program's change of
// the name does the most harm. A host may be made with a hook that it calls
// at each of them, so that a test can change the name at exactly that
// moment, instead of hoping to hit it.
#pragma once

#include <functional>

namespace korvan {

enum class EraseMoment {
  // The name was looked at and holds the file compared; nothing has been
  // acted on yet.
  kChecked,
  // What stood at the name has been taken aside (on POSIX: moved to a
  // private name of the same directory), and is about to be checked; the
  // name itself is free.
  kTakenAside,
};

using EraseHook = std::function<void(EraseMoment moment)>;

}  // namespace korvan
