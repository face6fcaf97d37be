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

from layer_sources import run, source_lines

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
    for layer, source, relative, number, line in source_lines(root, sorted(ALLOWED)):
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


def summary(found):
    if found:
        return f"layers: {len(found)} include(s) against the direction of the layers"
    return "layers: every include runs down the layers"


def main(argv):
    return run(argv, violations, summary)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
