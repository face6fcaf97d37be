#!/usr/bin/env python3
"""Fails when a file of the program includes a header of a higher layer.

The tree has one include root, so the compiler accepts any include; this
check holds the direction of the layers instead. From the top:

  driver/
  cleanup/  runner/   (cleanup may include runner, not the reverse)
  archive/
  report/             (the report on standard output, over the console)
  platform/           (the host contract, with posix/, windows/ and fake/)
  dos/                (the model of the DOS machine that every host keeps)
  text/

A folder may include its own headers and those of any folder below it.
tools/, tests/, fuzz/ and bench/ sit above all of these and are not checked,
but no layer may include one of their files.

  check_layers.py [ROOT]   ROOT defaults to the tree this script lies in.
"""
import pathlib
import re
import sys

# Each layer folder and the folders it may include besides its own.
ALLOWED = {
    "text": set(),
    "dos": {"text"},
    "platform": {"dos", "text"},
    "report": {"platform", "dos", "text"},
    "archive": {"report", "platform", "dos", "text"},
    "runner": {"report", "platform", "dos", "text"},
    "cleanup": {"runner", "archive", "report", "platform", "dos", "text"},
    "driver": {"cleanup", "runner", "archive", "report", "platform", "dos", "text"},
}
ABOVE = {"tools", "tests", "fuzz", "bench"}
SOURCES = {".h", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(relative):
    """The top folder of a path relative to the root, or None."""
    parts = pathlib.PurePosixPath(relative).parts
    return parts[0] if len(parts) > 1 else None


def included_path(root, source, name):
    """The path, relative to the root, that an include names: from the root
    when a file of that name is there, else beside the including file."""
    if (root / name).exists() or folder_of(name) in ALLOWED.keys() | ABOVE:
        return pathlib.PurePosixPath(name)
    beside = (source.parent / name).resolve()
    try:
        return pathlib.PurePosixPath(beside.relative_to(root.resolve()).as_posix())
    except ValueError:
        return pathlib.PurePosixPath(name)


def violations(root):
    root = pathlib.Path(root)
    found = []
    for layer in sorted(ALLOWED):
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in SOURCES or not source.is_file():
                continue
            relative = source.relative_to(root).as_posix()
            for number, line in enumerate(source.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = included_path(root, source, match.group(1))
                target_folder = folder_of(target.as_posix())
                if target_folder is None or target_folder == layer:
                    continue
                if target_folder in ALLOWED[layer]:
                    continue
                if target_folder in ALLOWED or target_folder in ABOVE:
                    found.append(f"{relative}:{number}: {layer}/ includes {target.as_posix()}, "
                                 f"of {target_folder}/, which does not lie below it")
    return found


def main(argv):
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"layers: {len(found)} include(s) against the direction of the layers")
        return 1
    print("layers: every include runs down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
