#include "platform/posix/posix_checked_erase.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/posix/posix_moves.h"

namespace korvan {
namespace {

// Tries for a free private or recovery name before the erase gives up.
constexpr int kNameAttempts = 100;

std::atomic<unsigned> privateNames{0};

// The process's id, asked for once: a child made by fork (without exec)
// asks again, so that its private names are its own.
std::atomic<pid_t> processId{0};

void ForgetProcessId() { processId.store(0); }

pid_t ProcessId() {
  pid_t pid = processId.load();
  if (pid == 0) {
    static const bool forgetsInChild = pthread_atfork(nullptr, nullptr, ForgetProcessId) == 0;
    pid = getpid();
    if (forgetsInChild) processId.store(pid);
  }
  return pid;
}

// The private names are short: written in place, with no allocation and
// no formatting.
constexpr std::size_t kPrivateNameRoom = 64;
void PrivateName(char (&out)[kPrivateNameRoom]) {
  constexpr std::string_view kPrefix = ".korvan-erase-";
  char* at = std::copy(kPrefix.begin(), kPrefix.end(), out);
  char* const end = out + sizeof out - 1;
  at = std::to_chars(at, end, static_cast<long>(ProcessId())).ptr;
  *at++ = '-';
  at = std::to_chars(at, end, ++privateNames).ptr;
  *at = '\0';
}

std::string RecoveryName(const std::string& name, int attempt) {
  std::string out = name + ".korvan-kept";
  if (attempt > 1) out += "-" + std::to_string(attempt);
  return out;
}

}  // namespace

bool LookAt(int dir, const char* name, bool followLinks, struct stat& itself, struct stat& judged, unsigned& calls) {
  ++calls;
  if (fstatat(dir, name, &itself, AT_SYMLINK_NOFOLLOW) != 0) return false;
  judged = itself;
  if (!followLinks || !S_ISLNK(itself.st_mode)) return true;
  ++calls;
  return fstatat(dir, name, &judged, 0) == 0;
}

// A directory has no hard links: without the rename that replaces nothing
// it goes back by a plain rename once the name is found free, which could
// replace no more than an empty directory made in between.
bool PutBack(NoReplaceMover& mover, int fromDir, const char* from, int dir, const std::string& name, bool isDirectory,
             bool& kept) {
  kept = false;
  if (mover.Move(fromDir, from, dir, name.c_str(), isDirectory) == 0) return true;
  kept = true;
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    const std::string recovery = RecoveryName(name, attempt);
    const int e = mover.Move(fromDir, from, dir, recovery.c_str(), isDirectory);
    if (e == 0) return true;
    if (e == EEXIST) continue;
    // No hard links on this file system: a plain rename to a recovery name
    // found free, never over the name itself.
    if (!mover.direct() && mover.Move(fromDir, from, dir, recovery.c_str(), true) == 0) return true;
    if (e != EPERM && e != EMLINK && e != EOPNOTSUPP && e != EXDEV) break;
  }
  return false;
}

EraseOutcome EraseTakenAside(int directory, const std::string& name, bool followLinks,
                             const std::function<EraseVerdict(const struct stat&)>& judge,
                             const PosixEraseOptions& options, const AsideLook* look) {
  EraseOutcome out;
  NoReplaceMover mover(options, out.pathCalls);
  if (options.hook) options.hook(EraseMoment::kChecked);

  // Aside to a private name: one that is taken is passed over. Without the
  // rename that replaces nothing, the private name is looked at first and
  // moved to plainly (see the header).
  char aside[kPrivateNameRoom];
  int error = EEXIST;
  for (int attempt = 0; attempt < kNameAttempts && error == EEXIST; ++attempt) {
    PrivateName(aside);
    error = mover.Move(directory, name.c_str(), directory, aside, true);
  }
  if (error != 0) {
    out.error = error;
    return out;
  }
  if (options.hook) options.hook(EraseMoment::kTakenAside);

  // Through the path when asked: the private name found there is the one
  // just made in the open directory, so the path still leads to it.
  int lookFrom = directory;
  std::string lookPath;
  const char* lookName = aside;
  if (look != nullptr) {
    lookFrom = look->from;
    if (!look->directoryPath.empty()) {
      lookPath.reserve(look->directoryPath.size() + 1 + sizeof aside);
      lookPath.assign(look->directoryPath);
      if (lookPath.back() != '/') lookPath += '/';
      lookPath += aside;
      lookName = lookPath.c_str();
    }
  }
  struct stat itself {};
  struct stat st {};
  const bool seen = LookAt(lookFrom, lookName, followLinks, itself, st, out.pathCalls);
  const EraseVerdict verdict = seen ? judge(st) : EraseVerdict::kChanged;
  int unlinkError = 0;
  if (verdict == EraseVerdict::kErase) {
    ++out.pathCalls;
    if (unlinkat(directory, aside, 0) == 0) {
      out.kind = EraseOutcome::Kind::kErased;
      return out;
    }
    unlinkError = errno;
  }
  PutBack(mover, directory, aside, directory, name, seen && S_ISDIR(itself.st_mode), out.keptAside);
  if (unlinkError != 0) {
    out.error = unlinkError;
    return out;
  }
  out.kind = verdict == EraseVerdict::kRefused ? EraseOutcome::Kind::kRefused : EraseOutcome::Kind::kChanged;
  return out;
}

}  // namespace korvan
