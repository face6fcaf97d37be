#include <csignal>

#include "platform/host.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_host_tree.h"
#include "platform/posix/posix_process.h"

namespace korvan {

HostServices MakeHostServices(int argc, char** argv) {
  // A closed pipe must give a failed write, not end the program unreported.
  std::signal(SIGPIPE, SIG_IGN);
  HostServices host;
  host.console = std::make_unique<PosixConsole>();
  host.files = std::make_unique<PosixDosFiles>();
  host.process = std::make_unique<PosixProcess>(argc, argv);
  host.tree = std::make_unique<PosixHostTree>();
  host.hostFiles = MakeHostFiles();
  return host;
}

}  // namespace korvan
