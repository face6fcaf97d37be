// korvan: tidies up after ZIP archives.
#include <memory>

#include "driver/run_state.h"
#include "platform/host.h"

// Builds the host services, heap and run state in that order and starts RunKorvan, which ends the
// program itself with the exit code.
int main(int argc, char** argv) {
  korvan::HostServices host = korvan::MakeHostServices(argc, argv);
  korvan::Heap heap(korvan::kRunHeapBytes);
  korvan::Platform platform{*host.console, *host.files, *host.process, heap, host.tree.get(), host.hostFiles.get()};
  auto state = std::make_unique<korvan::RunState>(platform);
  korvan::RunKorvan(*state);
}
