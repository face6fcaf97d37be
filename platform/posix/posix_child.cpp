/*
 * Spawns a child with chosen signals reset, reaps it, and lets the caller ignore keyboard signals
 * and later put back the handling kept in its KeyboardSignals.
 */
#include "platform/posix/posix_child.h"

#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace korvan {

int SpawnChild(const char* path, char* const argv[], const posix_spawn_file_actions_t* actions, pid_t& child) {
  posix_spawnattr_t attributes;
  if (int failure = posix_spawnattr_init(&attributes); failure != 0) return failure;
  // Ignored signals stay ignored across exec, so a child spawned after IgnoreKeyboardSignals would
  // otherwise not react to Ctrl-C.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without this flag posix_spawn disregards the set above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  int spawned = posix_spawn(&child, path, actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

bool WaitForChild(pid_t child, int& status) {
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // On failure waited is -1 and status holds nothing usable.
  return waited == child;
}

void IgnoreKeyboardSignals(KeyboardSignals& saved) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // A second call before restoring would overwrite saved with SIG_IGN.
  sigaction(SIGINT, &ignore, &saved.interrupt);
  sigaction(SIGQUIT, &ignore, &saved.quit);
}

void RestoreKeyboardSignals(const KeyboardSignals& saved) {
  sigaction(SIGINT, &saved.interrupt, nullptr);
  sigaction(SIGQUIT, &saved.quit, nullptr);
}

}  // namespace korvan
