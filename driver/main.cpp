// korvan: tidies up after ZIP archives.
#include <csignal>
#include <memory>

#include "driver/run_state.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_process.h"

int main(int argc, char** argv) {
  // A closed pipe must give a failed write, not end the program unreported.
  std::signal(SIGPIPE, SIG_IGN);

  korvan::PosixConsole console;
  korvan::PosixDosFiles files;
  korvan::PosixProcess process(argc, argv);
  korvan::Heap heap(korvan::kRunHeapBytes);
  korvan::Platform platform{console, files, process, heap};
  auto state = std::make_unique<korvan::RunState>(platform);
  korvan::RunKorvan(*state);
}
