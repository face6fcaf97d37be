// Running a child program on a POSIX host the way a DOS shell runs one: the
// child gets the keyboard's signals back at their default handling, the
// parent ignores them while it waits.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <csignal>

namespace korvan {

// Starts the program at path with argv (ended by a null pointer) and this
// process's environment; actions, when not null, set up its descriptors. The
// child starts with SIGINT, SIGQUIT and SIGPIPE at their default handling,
// whatever this process does with them. Gives 0, or the error number.
int SpawnChild(const char* path, char* const argv[], const posix_spawn_file_actions_t* actions, pid_t& child);

// Waits for the child to end, through interrupted waits; status gets how it
// ended. False when its end could not be learned.
bool WaitForChild(pid_t child, int& status);

// The handlers of SIGINT and SIGQUIT that were in place before they were
// ignored.
struct KeyboardSignals {
  struct sigaction interrupt {};
  struct sigaction quit {};
};

// Ignores SIGINT and SIGQUIT, as a shell does while its child runs; saved
// gets the handlers to restore afterwards.
void IgnoreKeyboardSignals(KeyboardSignals& saved);
void RestoreKeyboardSignals(const KeyboardSignals& saved);

}  // namespace korvan
