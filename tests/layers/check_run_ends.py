#!/usr/bin/env python3
"""Fails when a layer below the driver ends the process itself.

Only the driver (driver/) and the programs (tools/) end a run: every layer
below throws a RunEnd, which unwinds to the driver's top. A host implements
the contract's ends (Process::Exit, HostFiles::EndBySignal) with the
system's own call; those definitions are the one place below the driver
where such a call stands.

  check_run_ends.py [ROOT]   ROOT defaults to the tree this script lies in.
"""
import re
import sys

from layer_sources import run, source_lines

LAYERS = ("archive", "cleanup", "runner", "report", "platform", "dos", "text")
# A call that ends the process, or the host's Exit or EndBySignal.
ENDING = re.compile(r"(\b(std::)?(_?exit|_Exit|quick_exit|ExitProcess)\s*\("
                    r"|(\.|->)\s*(Exit|EndBySignal)\s*\()")
# The hosts' definitions of the contract's ends: (file, the line's text).
HOST_ENDS = {
    ("platform/posix/posix_process.cpp", "void PosixProcess::Exit(int code) { std::exit(code); }"),
    ("platform/windows/windows_process.cpp", "void WindowsProcess::Exit(int code) { std::exit(code); }"),
    ("platform/posix/posix_host_files.cpp", "_exit(128 + signal);"),
    ("platform/windows/windows_host_files.cpp",
     "ExitProcess(signal == kInterrupt || signal == kQuit ? STATUS_CONTROL_C_EXIT : static_cast<UINT>(128 + signal));"),
}


def code_of(line):
    """The line without its comment."""
    return line.split("//", 1)[0].strip()


def violations(root):
    found = []
    for layer, _, relative, number, line in source_lines(root, LAYERS):
        code = code_of(line)
        if not ENDING.search(code) or (relative, code) in HOST_ENDS:
            continue
        found.append(f"{relative}:{number}: {layer}/ ends the process; throw a RunEnd for the driver instead")
    return found


def main(argv):
    return run(argv, violations)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
