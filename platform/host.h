// The services of the host the program was built for, made once at start.
// Each host defines MakeHostServices in its own folder of platform/.
#pragma once

#include <memory>

#include "platform/host_files.h"
#include "platform/host_tree.h"
#include "platform/platform.h"

namespace korvan {

struct HostServices {
  std::unique_ptr<Console> console;
  std::unique_ptr<DosFiles> files;
  std::unique_ptr<Process> process;
  // Long-name mode's services; null on a host that has none yet.
  std::unique_ptr<HostTree> tree;
  std::unique_ptr<HostFiles> hostFiles;
};

// Prepares the process for a run (signals, standard output) and makes the
// host's console, files and process services from the program's arguments.
HostServices MakeHostServices(int argc, char** argv);

}  // namespace korvan
