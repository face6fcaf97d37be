"""What the checks of the layers share: the walk over the layers' sources
and the command line that runs a check over a tree."""
import pathlib

SOURCES = {".h", ".cpp"}


def source_lines(root, layers):
    """Each line of the C++ sources beneath the given layer folders of root,
    in order: (layer, path relative to root, line number, line)."""
    root = pathlib.Path(root)
    for layer in layers:
        for source in sorted((root / layer).rglob("*")):
            if source.suffix not in SOURCES or not source.is_file():
                continue
            relative = source.relative_to(root).as_posix()
            for number, line in enumerate(source.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                yield layer, source, relative, number, line


def run(argv, violations, summary=None):
    """Runs a check over ROOT (argv[1], by default the tree these scripts lie
    in): prints each violation, then summary(found) when given, and returns
    the exit code (1 when anything was found)."""
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parents[2]
    found = violations(root)
    for line in found:
        print(line)
    if summary is not None:
        print(summary(found))
    return 1 if found else 0

