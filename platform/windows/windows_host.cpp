#include <windows.h>

#include "platform/host.h"
#include "platform/windows/windows_console.h"
#include "platform/windows/windows_files.h"
#include "platform/windows/windows_host_tree.h"
#include "platform/windows/windows_process.h"

namespace korvan {

HostServices MakeHostServices(int, char**) {
  // A drive without a medium gives an error, never a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HostServices host;
  host.console = std::make_unique<WindowsConsole>();
  host.files = std::make_unique<WindowsDosFiles>();
  // The arguments come from the wide command line, not from the code page
  // of argv.
  host.process = std::make_unique<WindowsProcess>();
  host.tree = std::make_unique<WindowsHostTree>();
  host.hostFiles = MakeHostFiles();
  return host;
}

}  // namespace korvan
