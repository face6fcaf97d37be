#!/usr/bin/env python3
"""Benchmarks of directory cleanup and archive cleanup against the usual
shell pipelines, on identical copies of the same data.

  listing:   /T on an archive of 65,535 entries (the most DOS holds), none
             extracted, against `unzip -Z1`; and the reader's cost: /T on
             1,000 entries over 1 GiB (sparse) against the same 1,000 over
             1 MiB.
  directory: an archive of 10,000 entries with 8.3 names, against a directory
             of the 10,000 extracted files and 10,000 unrelated ones:
             korvan /T against `unzip -Z1 A`, korvan (cleanup) against
             `unzip -Z1 A | xargs rm -f`.
             The floors, a C program compiled here: one only unlinks the
             10,000 names; the safety floor makes per name the system calls
             the safety rules ask for (the stat of the search, the report
             line written, the fresh stat before the erase, the unlink); its
             variant erases the object checked (rename to a private name,
             stat, unlink); the floor with korvan's own calls makes those of
             korvan, one for one (the variant without the stat before the
             rename: the stat after it is the fresh check).
  archive:   a 100 MiB archive of 10,000 entries, 5,000 of whose files are
             present: korvan /D against `zip -d` of the same 5,000 names, and
             against `zip -d` followed by `sync BIG.ZIP` (the same durability),
             and the archiver stand-in's part alone (pkzip -d with the list).
  long:      long-name mode (skipped while korvan has no -l): /T on an archive
             of 1,000,000 entries against `unzip -Z1`, with peak memory; and a
             tree of 10,000 files in 100 directories cleaned up, against
             `unzip -Z1 | xargs -d "\\n" rm -f` with `rmdir`, and the four
             floors with the `rmdir`s.

  tar:       long-name mode on a .tar.gz (skipped while korvan has no -l):
             the same tree from A.tar.gz (GNU tar, the files alone) cleaned
             up, against `tar -tzf | xargs -d "\\n" rm -f` with `rmdir` and
             the four floors; `korvan -l --content` (and with -t) against
             GNU `tar --diff -zf`; and the memory per entry of `korvan -l -t`
             on a .tar.gz of 100,000 entries, none extracted.

Every copy is synced before it is measured, so that deleting costs what it
costs for files at rest. --dir builds the cases elsewhere: on a RAM disk
(--dir /dev/shm) no device hides the programs' own cost. A table of ratios, korvan to each peer, ends the run.

Figures: wall time (median of --runs) and peak resident memory of the child.
"""

import argparse
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile
import zlib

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
    # The processor time of the command and every process it waited for.
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    # ru_maxrss of children is the largest child so far; report it as seen.
    return elapsed, after.ru_maxrss, cpu


def median(values):
    values = sorted(values)
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


# How long a fresh copy lies still before it is measured.
SETTLE_SECONDS = 0.2


def median_of(runs, src, root, cmd, shell=False):
    """The median wall and processor times of runs, each on a fresh, synced
    copy of src."""
    times, cpus = [], []
    for r in range(runs):
        work = os.path.join(root, "work")
        shutil.rmtree(work, True)
        shutil.copytree(src, work, copy_function=shutil.copy2)
        os.sync()
        # Files at rest: a directory changed within the last tick of the file
        # system's clock is one whose listing a program must read again on
        # each use (a later change in that tick would leave its time stamps as
        # they are); extracted files lie still for longer than that.
        time.sleep(SETTLE_SECONDS)
        elapsed, _, cpu = timed(cmd, work, shell)
        times.append(elapsed)
        cpus.append(cpu)
    return median(times), median(cpus)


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
    """One line a command: (label, command, through the shell), the median wall
    time of the runs, the median processor time (user and system, of every
    process of the command) and the peak memory of one run alone. The commands
    take turns, one run each, so that a drift of the machine's speed falls on
    all of them alike. Gives each label's (wall, processor) times."""
    samples = {label: [] for label, _, _ in rows}
    cpu_samples = {label: [] for label, _, _ in rows}
    for r in range(runs):
        for label, cmd, shell in rows:
            t, cpu = median_of(1, src, root, cmd, shell)
            samples[label].append(t)
            cpu_samples[label].append(cpu)
    times = {}
    for label, cmd, shell in rows:
        t, cpu = median(samples[label]), median(cpu_samples[label])
        rss = None if shell else peak_rss_kib(cmd, src, root)
        print("  %-32s %8.3f s   cpu %6.3f s   peak %s" % (label, t, cpu, "%d KiB" % rss if rss else "-"))
        times[label] = (t, cpu)
    return times


# The floors of a cleanup, one C program compiled at bench time. For each
# name of a list, one a line, in the order given, it
#   unlink:  unlinks the name;
#   safety:  makes the stat of the search, writes the report line (one write
#            a name, as korvan flushes its report before each erase), makes
#            the fresh stat of the check before the erase, and unlinks: the
#            system calls the safety rules ask for of a cleanup;
#   rename:  as safety, but the erase acts on the checked object: the name is
#            renamed to a private name, that is stat'ed again (the object
#            checked is the one renamed), then unlinked;
#   own:     the system calls korvan makes, one for one, in both modes: the
#            stat of the search, the report line, the rename to a private
#            name and the stat of that (the fresh check: of the very object
#            moved, through the directory's path, so that it also shows the
#            directory is still the one there), and the unlink; rename
#            without the fresh stat before it.
# A line ending in "/" names a directory, removed in its turn.
FLOOR_C = r"""
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int mode = argv[1][0];  /* u, s, r or o */
  FILE* f = fopen(argv[2], "r");
  char line[4096], report[4200], hidden[4200];
  struct stat st;
  const long pid = (long)getpid();
  if (!f) return 2;
  while (fgets(line, sizeof line, f)) {
    size_t n = strcspn(line, "\n");
    line[n] = 0;
    if (n == 0) continue;
    if (line[n - 1] == '/') {
      line[n - 1] = 0;
      if (rmdir(line) != 0) { perror(line); return 1; }
      continue;
    }
    const char* slash = strrchr(line, '/');
    int dir = slash ? (int)(slash - line + 1) : 0;
    if (mode != 'u') {
      if (stat(line, &st) != 0) { perror(line); return 1; }
      int len = snprintf(report, sizeof report, "%-12s -- File deleted\r\n", line);
      if (write(1, report, (size_t)len) != len) return 1;
      if (mode != 'o' && stat(line, &st) != 0) { perror(line); return 1; }
    }
    const char* target = line;
    if (mode == 'r' || mode == 'o') {
      snprintf(hidden, sizeof hidden, "%.*s.erase-%ld", dir, line, pid);
      if (rename(line, hidden) != 0) { perror(line); return 1; }
      if (stat(hidden, &st) != 0) { perror(hidden); return 1; }
      target = hidden;
    }
    if (unlink(target) != 0) { perror(target); return 1; }
  }
  return 0;
}
"""


def build_floor(root):
    source = os.path.join(root, "cleanup_floor.c")
    program = os.path.join(root, "cleanup_floor")
    with open(source, "w") as f:
        f.write(FLOOR_C)
    subprocess.run([os.environ.get("CC", "cc"), "-O2", "-o", program, source], check=True)
    return program


# The floors as rows of a case: (label, the floor's mode).
FLOORS = [("unlink-only floor", "u"), ("safety floor", "s"), ("safety floor, rename+stat", "r")]


# The floor of korvan's own system calls, in both modes.
OWN_FLOOR = ("floor with korvan's own calls", "o")


def floor_rows(floor, floors=FLOORS):
    return [(label, [floor, mode, "names.lst"], False) for label, mode in floors]


def write_names(path, names):
    with open(path, "w") as f:
        f.write("".join(n + "\n" for n in names))


def long_names_supported(root):
    """A probe run: `korvan -l -t` recognises a nested entry whose file is there."""
    probe = os.path.join(root, "probe")
    os.makedirs(os.path.join(probe, "sub"))
    path = os.path.join(probe, "sub", "long-name-probe.txt")
    with open(path, "wb") as f:
        f.write(b"probe")
    os.utime(path, (T, T))
    with zipfile.ZipFile(os.path.join(probe, "probe.zip"), "w") as z:
        z.write(path, "sub/long-name-probe.txt")
    p = subprocess.run([KORVAN, "-l", "-t", "probe.zip"], cwd=probe, capture_output=True, stdin=subprocess.DEVNULL,
                       start_new_session=True)
    shutil.rmtree(probe, True)
    return p.returncode == 0 and b"sub/long-name-probe.txt -- File found" in p.stdout


def dos_date_time(dt):
    y, mo, d, h, mi, sec = dt
    return ((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (sec // 2)


def write_big_archive(path, names, size=0):
    """A stored archive whose entries hold size zero bytes each, written
    directly (the data as holes: a large archive is sparse on disk); past
    65,535 entries its counts are in ZIP64 end records."""
    date, tm = dos_date_time(DT)
    crc = zlib.crc32(bytes(size))
    centrals, offset = [], 0
    with open(path, "wb") as f:
        for n in names:
            b = n.encode()
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, tm, date, crc, size, size, len(b), 0) + b)
            centrals.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 0, tm, date, crc, size, size,
                                        len(b), 0, 0, 0, 0, 0o100644 << 16, offset) + b)
            offset += 30 + len(b) + size
            if size:
                f.seek(offset)
        central = b"".join(centrals)
        count = len(names)
        f.write(central)
        end64 = offset + len(central)
        if count > 0xFFFF:
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(central), offset))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, end64, 1))
            count = 0xFFFF
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(central), offset, 0))


def make_long_listing_case(root, entries=1000000):
    src = os.path.join(root, "long-list")
    os.makedirs(src)
    names = ["dir%04d/a-long-file-name-%07d.txt" % (i // 1000, i) for i in range(entries)]
    write_big_archive(os.path.join(src, "BIG.zip"), names)
    return src, sum(len(n.encode()) for n in names)


def make_long_tree_case(root, dirs=100, per_dir=100):
    src = os.path.join(root, "long-tree")
    os.makedirs(src)
    names = ["directory-%03d/extracted file %05d.txt" % (d, d * per_dir + i)
             for d in range(dirs) for i in range(per_dir)]
    with zipfile.ZipFile(os.path.join(src, "BIG.zip"), "w", zipfile.ZIP_STORED) as z:
        for i, n in enumerate(names):
            data = b"y" * (i % 97)
            z.writestr(zipfile.ZipInfo(n, DT), data)
            path = os.path.join(src, n)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (T, T))
    write_names(os.path.join(src, "names.lst"), names + ["directory-%03d/" % d for d in range(dirs)])
    return src


def make_long_tar_case(root, tree):
    """The tree of the long-name case beside a .tar.gz of its files alone
    (no entries for the directories, as in the ZIP), written by GNU tar."""
    src = os.path.join(root, "long-tar")
    shutil.copytree(tree, src, copy_function=shutil.copy2, ignore=shutil.ignore_patterns("BIG.zip"))
    with open(os.path.join(src, "names.lst")) as f:
        files = [n for n in f.read().splitlines() if n and not n.endswith("/")]
    write_names(os.path.join(src, "files.lst"), files)
    subprocess.run(["tar", "-czf", "A.tar.gz", "--no-recursion", "-T", "files.lst"], cwd=src, check=True)
    os.remove(os.path.join(src, "files.lst"))
    return src


def write_tar_listing(path, names):
    """A .tar.gz of empty files of those names, fast to write."""
    import tarfile
    with tarfile.open(path, "w:gz", compresslevel=1, format=tarfile.GNU_FORMAT) as t:
        for n in names:
            info = tarfile.TarInfo(n)
            info.mtime = int(T)
            t.addfile(info)


def long_cleanup_case(runs, root, floor, src, archive, peer, title, case):
    """`korvan -l ARCHIVE` over the extracted tree of src against a peer
    (label, shell command) and the floors, each with its rmdir; exits when
    korvan leaves anything but the archive and names.lst. The ratios."""
    label = "korvan -l " + archive
    rows = [(label, [KORVAN, "-l", archive], False), (peer[0], peer[1], True)]
    rows += floor_rows(floor, FLOORS + [OWN_FLOOR])
    print(title)
    times = print_rows(rows, runs, src, root)
    left = sorted(os.listdir(os.path.join(root, "work")))
    if left != [archive, "names.lst"]:
        sys.exit("korvan -l left %d paths behind: %s" % (len(left), left[:5]))
    t = times[label]
    ratios = [(case, peer[0], t, times[peer[0]])]
    for floor_label, _ in FLOORS + [OWN_FLOOR]:
        ratios.append((case, floor_label + " + rmdir", t, times[floor_label]))
    return ratios


def tar_cases(runs, root, floor, tree):
    """Long-name mode on a .tar.gz: the cleanup, --content against tar
    --diff, and the memory per entry of a listing."""
    src = make_long_tar_case(root, tree)
    ratios = long_cleanup_case(runs, root, floor, src, "A.tar.gz",
                               ("tar -tzf | xargs rm -f; rmdir",
                                "tar -tzf A.tar.gz | xargs -d '\\n' rm -f && rmdir directory-*"),
                               "long-name cleanup from a .tar.gz: 10,000 extracted files in 100 directories",
                               ".tar.gz cleanup, 10,000 files, 100 dirs")
    rows = [
        ("korvan -l --content A.tar.gz", [KORVAN, "-l", "--content", "A.tar.gz"], False),
        ("korvan -l -t --content A.tar.gz", [KORVAN, "-l", "-t", "--content", "A.tar.gz"], False),
        ("tar --diff -zf A.tar.gz", ["tar", "--diff", "-zf", "A.tar.gz"], False),
    ]
    print("--content on a .tar.gz: 10,000 files compared byte for byte (korvan -l then deletes them)")
    times = print_rows(rows, runs, src, root)
    for label in ("korvan -l --content A.tar.gz", "korvan -l -t --content A.tar.gz"):
        ratios.append(("--content, .tar.gz, 10,000 files (%s)" % label.split(" A.")[0], "tar --diff -zf",
                       times[label], times["tar --diff -zf A.tar.gz"]))
    shutil.rmtree(src)

    # The memory rule, for this format: at most 64 bytes an entry beyond its
    # name's bytes, over what korvan takes for an archive of one entry.
    entries = 100000
    listing = os.path.join(root, "tar-list")
    os.makedirs(listing)
    names = ["dir%04d/a-long-file-name-%07d.txt" % (i // 1000, i) for i in range(entries)]
    name_bytes = sum(len(n.encode()) for n in names)
    write_tar_listing(os.path.join(listing, "BIG.tar.gz"), names)
    write_tar_listing(os.path.join(listing, "ONE.tar.gz"), names[:1])
    peak = peak_in_place([KORVAN, "-l", "-t", "BIG.tar.gz"], listing)
    base = peak_in_place([KORVAN, "-l", "-t", "ONE.tar.gz"], listing)
    if peak and base:
        per_entry = (peak - base) * 1024 / entries - name_bytes / entries
        print("  memory, korvan -l -t on a .tar.gz of %d entries: peak %d KiB, one-entry run %d KiB; "
              "%.1f B an entry beyond its name (at most 64)" % (entries, peak, base, per_entry))
    shutil.rmtree(listing)
    return ratios


def median_in_place(runs, cwd, cmd, shell=False):
    """The median of runs of a command that changes nothing, in cwd itself."""
    return median([timed(cmd, cwd, shell)[0] for _ in range(runs)])


def peak_in_place(cmd, cwd):
    if not os.path.exists("/usr/bin/time"):
        return None
    p = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, start_new_session=True)
    return int(p.stderr.decode().strip().splitlines()[-1])


def long_cases(runs, root, floor, listing=True, tar=True, zip_tree=True):
    """Long-name mode: the listing of 1,000,000 entries (unless not listing),
    a tree cleaned up from a ZIP archive and from a .tar.gz."""
    ratios = []
    if listing:
        ratios += long_listing_case(runs, root)
    src = make_long_tree_case(root)
    if tar:
        ratios += tar_cases(runs, root, floor, src)
    if not zip_tree:
        shutil.rmtree(src)
        return ratios
    ratios += long_cleanup_case(runs, root, floor, src, "BIG.zip",
                                ("unzip -Z1 | xargs rm -f; rmdir",
                                 "unzip -Z1 BIG.zip | xargs -d '\\n' rm -f && rmdir directory-*"),
                                "long-name cleanup: 10,000 extracted files in 100 directories",
                                "long cleanup, 10,000 files, 100 dirs")
    shutil.rmtree(src)
    return ratios


def long_listing_case(runs, root):
    """The long-name listing of 1,000,000 entries, with its memory per entry."""
    ratios = []
    src, name_bytes = make_long_listing_case(root)
    entries = 1000000
    print("long-name listing: /T on an archive of 1,000,000 entries (none extracted)")
    rows = [("korvan -l -t BIG.zip", [KORVAN, "-l", "-t", "BIG.zip"]),
            ("unzip -Z1 BIG.zip", ["unzip", "-Z1", "BIG.zip"])]
    times, peaks = {}, {}
    for label, cmd in rows:
        times[label] = median_in_place(runs, src, cmd)
        peaks[label] = peak_in_place(cmd, src)
        print("  %-32s %8.3f s   peak %s" % (label, times[label], "%d KiB" % peaks[label] if peaks[label] else "-"))
    # The memory rule: at most 64 bytes an entry beyond its name's bytes, over
    # what korvan takes for an archive of one entry.
    small = os.path.join(root, "long-one")
    os.makedirs(small)
    write_big_archive(os.path.join(small, "ONE.zip"), ["dir0000/a-long-file-name-0000000.txt"])
    base = peak_in_place([KORVAN, "-l", "-t", "ONE.zip"], small)
    if base and peaks["korvan -l -t BIG.zip"]:
        budget = base + (64 * entries + name_bytes) // 1024
        per_entry = (peaks["korvan -l -t BIG.zip"] - base) * 1024 / entries - name_bytes / entries
        print("  memory: one-entry run %d KiB; budget %d KiB (64 B an entry beyond %d bytes of names); "
              "%.1f B an entry beyond its name" % (base, budget, name_bytes, per_entry))
    ratios.append(("long listing /T, 1,000,000 entries", "unzip -Z1", times["korvan -l -t BIG.zip"],
                   times["unzip -Z1 BIG.zip"]))
    shutil.rmtree(src)
    shutil.rmtree(small)
    return ratios


def listing_cases(runs, root):
    """DOS mode without files to compare: /T on the most entries DOS holds,
    and the reader's cost on a large and a small archive of as many entries."""
    ratios = []
    src = os.path.join(root, "listing")
    os.makedirs(src)
    write_big_archive(os.path.join(src, "LIST.ZIP"), [name(i) for i in range(65535)])
    print("listing: /T on an archive of 65,535 entries (none extracted)")
    rows = [("korvan LIST /T", [KORVAN, "LIST", "/T"]), ("unzip -Z1 LIST.ZIP", ["unzip", "-Z1", "LIST.ZIP"])]
    times = {}
    for label, cmd in rows:
        times[label] = median_in_place(runs, src, cmd)
        peak = peak_in_place(cmd, src)
        print("  %-32s %8.3f s   peak %s" % (label, times[label], "%d KiB" % peak if peak else "-"))
    ratios.append(("listing /T, 65,535 entries", "unzip -Z1", times["korvan LIST /T"], times["unzip -Z1 LIST.ZIP"]))
    # The same 1,000 names over 1 MiB and over 1 GiB of data.
    names = [name(i) for i in range(1000)]
    write_big_archive(os.path.join(src, "SMALL.ZIP"), names, 1024)
    write_big_archive(os.path.join(src, "LARGE.ZIP"), names, 1024 * 1024)
    print("read cost: /T on 1,000 entries of 1 KiB (1 MiB) and of 1 MiB (1 GiB, sparse)")
    rows = [("korvan SMALL /T (1 MiB)", [KORVAN, "SMALL", "/T"]), ("korvan LARGE /T (1 GiB)", [KORVAN, "LARGE", "/T"])]
    # Both archives are read whole once, so that both lie in the page cache
    # as the small one does after its first run: a large file written just
    # now fills the cache around each header over its first dozen runs.
    for archive in ("SMALL.ZIP", "LARGE.ZIP"):
        with open(os.path.join(src, archive), "rb") as f:
            while f.read(1 << 24):
                pass
    # Many runs, taking turns: each takes a millisecond or two.
    samples = {label: [] for label, _ in rows}
    for _ in range(max(runs, 101)):
        for label, cmd in rows:
            samples[label].append(timed(cmd, src)[0])
    for label, cmd in rows:
        times[label] = median(samples[label])
        peak = peak_in_place(cmd, src)
        print("  %-32s %8.4f s   peak %s" % (label, times[label], "%d KiB" % peak if peak else "-"))
    ratios.append(("read cost, 1,000 entries, 1 GiB vs 1 MiB", "the 1 MiB archive", times["korvan LARGE /T (1 GiB)"],
                   times["korvan SMALL /T (1 MiB)"]))
    shutil.rmtree(src)
    return ratios


def print_ratios(ratios):
    """korvan's time to each peer's: wall times, and where both were measured
    on fresh copies, the processor times too (which the disk's drift between
    runs does not move)."""
    print()
    print("| Case | korvan | peer | ratio | processor time ratio |")
    print("|---|---|---|---|---|")
    for case, peer, mine, theirs in ratios:
        peer = peer.replace("|", "\\|")
        mine_cpu = theirs_cpu = None
        if isinstance(mine, tuple):
            mine, mine_cpu = mine
            theirs, theirs_cpu = theirs
        cpu = "%.3f s / %.3f s = %.2f\u00d7" % (mine_cpu, theirs_cpu, mine_cpu / theirs_cpu) if theirs_cpu else "-"
        digits = 4 if theirs < 0.01 else 3
        print("| %s | %.*f s | %s: %.*f s | %.2f\u00d7 | %s |" %
              (case, digits, mine, peer, digits, theirs, mine / theirs, cpu))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", choices=["listing", "directory", "archive", "long", "long-cleanup", "tar"])
    # Where the cases are built and run: on a RAM disk (/dev/shm) no device
    # hides the programs' own cost.
    ap.add_argument("--dir", help="the directory in which the cases are built (default: the system's temporary one)")
    args = ap.parse_args()
    root = tempfile.mkdtemp(prefix="korvan-bench-", dir=args.dir)
    print("cases built in %s, medians of %d runs" % (root, args.runs))
    ratios = []
    try:
        floor = build_floor(root)
        if args.only in (None, "listing"):
            ratios += listing_cases(args.runs, root)
        if args.only in (None, "directory"):
            src = make_directory_case(root)
            write_names(os.path.join(src, "names.lst"), [name(i) for i in range(10000)])
            rows = [
                ("korvan BIG /T", [KORVAN, "BIG", "/T"], False),
                ("unzip -Z1 BIG.ZIP", ["unzip", "-Z1", "BIG.ZIP"], False),
                ("korvan BIG", [KORVAN, "BIG"], False),
                ("unzip -Z1 BIG.ZIP | xargs rm -f", "unzip -Z1 BIG.ZIP | xargs rm -f", True),
            ] + floor_rows(floor, FLOORS + [OWN_FLOOR])
            print("directory cleanup: 10,000 entries, 10,000 extracted + 10,000 unrelated files")
            times = print_rows(rows, args.runs, src, root)
            ratios.append(("listing /T, 10,000 entries", "unzip -Z1", times["korvan BIG /T"],
                           times["unzip -Z1 BIG.ZIP"]))
            for peer in ["unzip -Z1 BIG.ZIP | xargs rm -f"] + [label for label, _ in FLOORS + [OWN_FLOOR]]:
                ratios.append(("cleanup, 10,000 of 20,000 files", peer, times["korvan BIG"], times[peer]))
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
                ("zip -d, then sync BIG.ZIP", "zip -q -d BIG.ZIP -@ < names.lst && sync BIG.ZIP", True),
            ]
            print("archive cleanup: remove 5,000 of 10,000 entries of a 100 MiB archive")
            times = print_rows(rows, args.runs, src, root)
            for peer in ("zip -d BIG.ZIP -@ < names.lst", "zip -d, then sync BIG.ZIP"):
                ratios.append(("/D, 5,000 of 10,000 entries, 100 MiB", peer, times["korvan BIG /D"], times[peer]))
            shutil.rmtree(src)
        if args.only in (None, "long", "long-cleanup", "tar"):
            if long_names_supported(root):
                ratios += long_cases(args.runs, root, floor, listing=args.only in (None, "long"),
                                     tar=args.only in (None, "long", "tar"), zip_tree=args.only != "tar")
            else:
                print("long-name mode: skipped, this korvan has no -l (a probe run did not recognise a nested entry)")
        print_ratios(ratios)
    finally:
        shutil.rmtree(root, True)


if __name__ == "__main__":
    main()
