#!/usr/bin/env python3
"""Benchmarks of directory cleanup and archive cleanup against the usual
shell pipelines, on identical copies of the same data.

  directory: an archive of 10,000 entries with 8.3 names, against a directory
             of the 10,000 extracted files and 10,000 unrelated ones:
             korvan /T, korvan (cleanup), and `unzip -Z1 A | xargs rm`.
  archive:   a 100 MiB archive of 10,000 entries, 5,000 of whose files are
             present: korvan /D against `zip -d` of the same 5,000 names,
             and the archiver stand-in's part alone (pkzip -d with the list).

Figures: wall time (best of --runs) and peak resident memory of the child.
"""

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("KORVAN_BIN_DIR", os.path.join(HERE, "..", "build"))
KORVAN = os.path.join(BIN, "korvan")
PKZIP = os.path.join(BIN, "pkzip")
DT = (2022, 6, 7, 8, 9, 10)
T = time.mktime(DT + (0, 0, -1))


def name(i):
    return "F%07d.TXT" % i


def make_directory_case(root, entries=10000, unrelated=10000):
    src = os.path.join(root, "dir-src")
    os.makedirs(src)
    with zipfile.ZipFile(os.path.join(src, "BIG.ZIP"), "w", zipfile.ZIP_STORED) as z:
        for i in range(entries):
            data = b"x" * (i % 97)
            info = zipfile.ZipInfo(name(i), DT)
            z.writestr(info, data)
            path = os.path.join(src, name(i))
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (T, T))
    for i in range(unrelated):
        with open(os.path.join(src, "U%07d.DAT" % i), "wb") as f:
            f.write(b"u")
    return src


def make_archive_case(root, entries=10000, total=100 * 1024 * 1024):
    src = os.path.join(root, "arc-src")
    os.makedirs(src)
    size = total // entries
    chunk = os.urandom(size)
    with zipfile.ZipFile(os.path.join(src, "BIG.ZIP"), "w", zipfile.ZIP_STORED) as z:
        for i in range(entries):
            z.writestr(zipfile.ZipInfo(name(i), DT), chunk[i % 7:] + chunk[:i % 7])
    for i in range(0, entries, 2):
        path = os.path.join(src, name(i))
        with open(path, "wb") as f:
            f.write(chunk[i % 7:] + chunk[:i % 7])
        os.utime(path, (T, T))
    return src


def timed(cmd, cwd, shell=False):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, shell=shell, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL, start_new_session=True)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if p.returncode != 0:
        sys.exit("%s failed: %s" % (cmd, p.stderr.decode(errors="replace")))
    # ru_maxrss of children is the largest child so far; report it as seen.
    return elapsed, after.ru_maxrss


def best_of(runs, src, root, cmd, shell=False):
    best = None
    rss = 0
    for r in range(runs):
        work = os.path.join(root, "work")
        shutil.rmtree(work, True)
        shutil.copytree(src, work, copy_function=shutil.copy2)
        elapsed, maxrss = timed(cmd, work, shell)
        best = elapsed if best is None else min(best, elapsed)
        rss = maxrss
    return best, rss


def peak_rss_kib(cmd, src, root):
    """Peak memory of one run, measured alone with GNU time's -f %M when present."""
    work = os.path.join(root, "work")
    shutil.rmtree(work, True)
    shutil.copytree(src, work, copy_function=shutil.copy2)
    gnu_time = shutil.which("time") if os.path.exists("/usr/bin/time") else None
    if not gnu_time:
        return None
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, start_new_session=True)
    return int(p.stderr.decode().strip().splitlines()[-1])


def print_rows(rows, runs, src, root):
    """One line a command: (label, command, through the shell), the best time
    of the runs and the peak memory of one run alone."""
    for label, cmd, shell in rows:
        t, _ = best_of(runs, src, root, cmd, shell)
        rss = None if shell else peak_rss_kib(cmd, src, root)
        print("  %-32s %8.3f s   peak %s" % (label, t, "%d KiB" % rss if rss else "-"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--only", choices=["directory", "archive"])
    args = ap.parse_args()
    root = tempfile.mkdtemp(prefix="korvan-bench-")
    try:
        if args.only in (None, "directory"):
            src = make_directory_case(root)
            rows = [
                ("korvan BIG /T", [KORVAN, "BIG", "/T"], False),
                ("korvan BIG", [KORVAN, "BIG"], False),
                ("unzip -Z1 BIG.ZIP | xargs rm", "unzip -Z1 BIG.ZIP | xargs rm", True),
            ]
            print("directory cleanup: 10,000 entries, 10,000 extracted + 10,000 unrelated files")
            print_rows(rows, args.runs, src, root)
            shutil.rmtree(src)
        if args.only in (None, "archive"):
            src = make_archive_case(root)
            names = "\n".join(name(i) for i in range(0, 10000, 2)) + "\n"
            with open(os.path.join(src, "names.lst"), "w") as f:
                f.write(names)
            rows = [
                ("korvan BIG /D", [KORVAN, "BIG", "/D"], False),
                ("pkzip -d BIG.ZIP @names.lst", [PKZIP, "-d", "BIG.ZIP", "@names.lst"], False),
                ("zip -d BIG.ZIP -@ < names.lst", "zip -q -d BIG.ZIP -@ < names.lst", True),
            ]
            print("archive cleanup: remove 5,000 of 10,000 entries of a 100 MiB archive")
            print_rows(rows, args.runs, src, root)
    finally:
        shutil.rmtree(root, True)


if __name__ == "__main__":
    main()
