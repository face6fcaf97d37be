"""Long-name mode end to end, archiver by extractor: archives made by Info-ZIP
zip (with and without -X), 7-Zip, bsdtar, Python's zipfile and a Java-style
archive with data descriptors, each extracted by unzip, bsdtar, 7-Zip and
Python's zipfile, then cleaned with `korvan -l`. The report is compared byte
for byte and every path under the test's directory is checked afterwards.

The tree holds subdirectories, long names, UTF-8 names and one entry whose
name is stored in code page 437 without the UTF-8 flag ("caf" 0x82 ".txt").
The extractors disagree on what that name, and an unflagged UTF-8 name, become
on disk; KNOWN_MANGLED lists where an extractor writes a name that is neither
the entry's bytes nor their code page 437 reading. korvan cannot know such a
file, so it must leave it in place."""

import calendar
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unicodedata
import unittest
import zipfile

from korvan_e2e import DONE_LF, KORVAN, TempDirTest, heading_lf, tool_available, tree

os.environ["TZ"] = "UTC"
os.environ["LANG"] = os.environ["LC_ALL"] = "C.UTF-8"
time.tzset()

# An odd second with a fraction, mid-day: archivers that keep only a DOS time
# round it, the others keep it whole.
MTIME = calendar.timegm((2022, 6, 7, 12, 34, 57)) + 0.25

PLACEHOLDER = b"cafX.txt"    # the name on disk for archivers that cannot store a CP437 name
CP437_NAME = b"caf\x82.txt"  # "cafe" with an acute e, in code page 437

TOUCHED = b"top.txt"
EDITED = b"docs/keep.txt"                              # grows by a line: its size differs
SAME_SIZE_EDIT = b"docs/guide/readme-for-the-guide.md"  # under --crc: same size, other bytes

TREE = {
    b"top.txt": b"top of the tree\n",
    b"a very long file name with spaces and more than twelve characters.txt": b"long\n" * 20,
    b"docs/keep.txt": b"kept when edited\n",
    b"docs/guide/readme-for-the-guide.md": b"# The guide\n\nSome words.\n",
    "docs/guide/ünï/naïve café.txt".encode(): "ein Café\n".encode(),
    "docs/guide/ünï/日本語のファイル名.bin".encode(): bytes(range(256)) * 8,
    PLACEHOLDER: b"code page 437\n",
}
TOP_MEMBERS = [b"top.txt", b"a very long file name with spaces and more than twelve characters.txt", b"docs",
               PLACEHOLDER]

DELETED = " -- File deleted"
NOT_DELETED = " -- file NOT deleted"

EXTRACTORS = {
    "unzip": lambda a: ["unzip", "-q", "-o", a],
    "bsdtar": lambda a: ["bsdtar", "-xf", a],
    "7zz": lambda a: [seven_zip(), "x", "-y", "-bd", "-bso0", "-bsp0", a],
    "python": lambda a: ["python3", "-m", "zipfile", "-e", a, "."],
}

# (archiver, extractor) -> the source names that the extractor writes under a
# name korvan cannot look up, and why.
UTF8_NAMES = ["docs/guide/ünï/naïve café.txt".encode(), "docs/guide/ünï/日本語のファイル名.bin".encode()]
KNOWN_MANGLED = {
    # Info-ZIP stores the host's UTF-8 bytes without the UTF-8 flag; Python
    # reads every unflagged name as code page 437 and writes mojibake.
    ("zip", "python"): UTF8_NAMES,
    ("zip -X", "python"): UTF8_NAMES,
    # A jar records its entries as made on MS-DOS; unzip then converts every
    # name from code page 437 to ISO 8859-1, the UTF-8-flagged ones too;
    # korvan tries that form as well.
}


def seven_zip():
    return shutil.which("7zz") or shutil.which("7z")


def korvan_supports_long_names():
    """A probe run: `korvan -l -t` on a nested entry whose file is there."""
    root = tempfile.mkdtemp(prefix="korvan-probe-")
    try:
        os.makedirs(os.path.join(root, "sub"))
        path = os.path.join(root, "sub", "long-name-probe.txt")
        with open(path, "wb") as f:
            f.write(b"probe")
        os.utime(path, (MTIME, MTIME))
        with zipfile.ZipFile(os.path.join(root, "probe.zip"), "w") as z:
            z.write(path, "sub/long-name-probe.txt")
        p = subprocess.run([KORVAN, "-l", "-t", "probe.zip"], cwd=root, capture_output=True, timeout=30,
                           start_new_session=True, stdin=subprocess.DEVNULL)
        return p.returncode == 0 and b"sub/long-name-probe.txt -- File found, but NOT deleted" in p.stdout
    except (OSError, subprocess.SubprocessError):
        return False
    finally:
        shutil.rmtree(root, True)


LONG_NAMES = None


def require_long_names(test):
    global LONG_NAMES
    if LONG_NAMES is None:
        LONG_NAMES = korvan_supports_long_names()
    if not LONG_NAMES:
        test.skipTest("this korvan has no long-name mode yet (a probe run of `korvan -l -t` did not recognise "
                      "a nested entry)")


def make_tree(src, cp437_on_disk):
    for name, data in TREE.items():
        if name == PLACEHOLDER and cp437_on_disk:
            name = CP437_NAME
        path = os.path.join(os.fsencode(src), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (MTIME, MTIME))


def central_directory(data):
    """(offset of each central header, its name, its flags, the system that
    made it), in table order."""
    end = data.rindex(b"PK\x05\x06")
    count, _size, offset = struct.unpack("<HII", data[end + 10:end + 20])
    result = []
    for _ in range(count):
        flags, = struct.unpack("<H", data[offset + 8:offset + 10])
        n, m, k = struct.unpack("<HHH", data[offset + 28:offset + 34])
        result.append((offset, data[offset + 46:offset + 46 + n], flags, data[offset + 5]))
        offset += 46 + n + m + k
    return result


def store_cp437_name(archive):
    """Renames the placeholder entry to the CP437 name in its central and local
    headers (same length), without the UTF-8 flag."""
    with open(archive, "rb") as f:
        data = bytearray(f.read())
    for offset, name, flags, _made_by in central_directory(bytes(data)):
        if name == PLACEHOLDER:
            local, = struct.unpack("<I", data[offset + 42:offset + 46])
            for header in (offset, local):
                name_at = header + (46 if header == offset else 30)
                flag_at = header + (8 if header == offset else 6)
                assert data[name_at:name_at + len(PLACEHOLDER)] == PLACEHOLDER
                data[name_at:name_at + len(CP437_NAME)] = CP437_NAME
                struct.pack_into("<H", data, flag_at, struct.unpack_from("<H", data, flag_at)[0] & ~0x800)
            break
    else:
        raise AssertionError("no placeholder entry in " + archive)
    with open(archive, "wb") as f:
        f.write(data)


def python_archive(archive, src):
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for root, dirs, files in os.walk(src):
            dirs.sort()
            for n in sorted(dirs) + sorted(files):
                path = os.path.join(root, n)
                z.write(path, os.path.relpath(path, src))


def java_archive(archive, src):
    """A jar without manifest: deflated entries with data descriptors and every
    name flagged UTF-8. Without `jar`, the same shape by hand with Python."""
    members = [m.decode() for m in TOP_MEMBERS]
    if tool_available("jar"):
        subprocess.run(["jar", "cfM", archive] + members, cwd=src, check=True, capture_output=True)
        return

    class Stream:  # not seekable: zipfile then writes data descriptors
        def __init__(self, f):
            self.write, self.flush = f.write, f.flush

    with open(archive, "wb") as raw, zipfile.ZipFile(Stream(raw), "w", zipfile.ZIP_DEFLATED) as z:
        for root, dirs, files in os.walk(src):
            dirs.sort()
            for n in sorted(dirs) + sorted(files):
                path = os.path.join(root, n)
                info = zipfile.ZipInfo.from_file(path, os.path.relpath(path, src))
                info.flag_bits |= 0x800
                info.create_system = 0  # as jar records it: made on MS-DOS
                if info.is_dir():
                    z.writestr(info, b"")
                    continue
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as f:
                    z.writestr(info, f.read())


def run_tool(cmd, cwd):
    subprocess.run(cmd, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                   stdin=subprocess.DEVNULL)


def members_on_disk(cp437_on_disk):
    return [CP437_NAME if m == PLACEHOLDER and cp437_on_disk else m for m in TOP_MEMBERS]


# archiver -> (stores the CP437 name itself, tool needed, how to make the archive in src)
ARCHIVERS = {
    "zip": (True, "zip", lambda a, s: run_tool(["zip", "-q", "-r", a] + members_on_disk(True), s)),
    "zip -X": (True, "zip", lambda a, s: run_tool(["zip", "-q", "-r", "-X", a] + members_on_disk(True), s)),
    "7zz": (True, None, lambda a, s: run_tool([seven_zip(), "a", "-tzip", "-bd", "-bso0", a]
                                              + members_on_disk(True), s)),
    "bsdtar": (False, "bsdtar", lambda a, s: run_tool(["bsdtar", "--format", "zip", "-cf", a]
                                                      + members_on_disk(False), s)),
    "python": (False, None, lambda a, s: python_archive(a, s)),
    "java": (False, None, lambda a, s: java_archive(a, s)),
}


def valid_utf8(raw):
    try:
        raw.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


# What unzip writes on this host for the bytes 0x80 to 0xFF of a name made
# on FAT or HPFS (its OEM to ISO 8859-1 table; "--": no byte).
UNZIP_OEM_TO_ISO = (
    "C7 FC E9 E2 E4 E0 E5 E7 EA EB E8 EF EE EC C4 C5 C9 E6 C6 F4 F6 F2 FB F9 -- D6 DC F8 A3 D8 D7 83 "
    "E1 ED F3 FA F1 D1 AA BA BF AE AC BD BC A1 AB BB A6 A6 A6 A6 A6 C1 C2 C0 A9 A6 A6 2B 2B A2 A5 2B "
    "2B 2D 2D 2B 2D 2B E3 C3 2B 2B 2D 2D A6 2D 2B A4 F0 D0 CA CB C8 69 CD CE CF 2B 2B A6 5F A6 CC AF "
    "D3 DF D4 D2 F5 D5 B5 FE DE DA DB D9 FD DD AF B4 AD B1 3D BE B6 A7 F7 B8 B0 A8 B7 B9 B3 B2 A6 A0").split()


def unzip_iso_form(raw):
    if all(b < 0x80 for b in raw):
        return None
    mapped = [b if b < 0x80 else UNZIP_OEM_TO_ISO[b - 0x80] for b in raw]
    if "--" in mapped:
        return None
    return bytes(b if isinstance(b, int) else int(b, 16) for b in mapped)


def candidates(raw, flags, made_by):
    """The names korvan looks up for an entry: its bytes; for an unflagged
    name that is not UTF-8 also its code page 437 reading; for one made on FAT
    or HPFS what unzip writes; for UTF-8 its composed form."""
    utf8 = valid_utf8(raw)
    if flags & 0x800 and not utf8:
        return []
    forms = [raw]
    if not flags & 0x800 and not utf8:
        forms.append(raw.decode("cp437").encode())
    if made_by in (0, 6) and unzip_iso_form(raw):
        forms.append(unzip_iso_form(raw))
    if utf8 and unicodedata.normalize("NFC", raw.decode()).encode() != raw:
        forms.append(unicodedata.normalize("NFC", raw.decode()).encode())
    return list(dict.fromkeys(forms))


def shown(raw):
    """The name as the report writes it: UTF-8, a CP437 name converted."""
    return raw if valid_utf8(raw) else raw.decode("cp437").encode()


def line(raw, *texts):
    """The name filled with blanks to 12 characters (not bytes), then the texts."""
    return shown(raw).decode().ljust(12).encode() + "".join(texts).encode() + b"\n"


class ExtractorMatrix(TempDirTest):
    """Every archiver with every extractor: each extracted file is recognised
    and deleted, each emptied directory removed; an edited or touched file, a
    file the extractor named otherwise, and everything outside stay."""

    def setUp(self):
        super().setUp()
        require_long_names(self)

    def make_archive(self, archiver):
        native_cp437, tool, make = ARCHIVERS[archiver]
        if tool and not tool_available(tool) or archiver == "7zz" and not seven_zip():
            return None
        src = self.path("src-" + archiver.replace(" ", ""))
        make_tree(src, native_cp437)
        archive = self.path("archives", archiver.replace(" ", "") + ".zip")
        os.makedirs(os.path.dirname(archive), exist_ok=True)
        make(archive, src)
        if not native_cp437:
            store_cp437_name(archive)
        with open(archive, "rb") as f:
            table = central_directory(f.read())
        self.assertIn(CP437_NAME, [n for _o, n, _f, _m in table], "the archive holds the CP437-named entry")
        if archiver == "java":
            self.assertTrue(all(f & 0x8 for _o, n, f, _m in table if not n.endswith(b"/")), "data descriptors")
        return archive, table

    def test_every_archiver_with_every_extractor(self):
        archives = {a: self.make_archive(a) for a in ARCHIVERS}
        for archiver, made in archives.items():
            for extractor, command in EXTRACTORS.items():
                with self.subTest(archiver=archiver, extractor=extractor):
                    if made is None:
                        self.skipTest(archiver + " is not installed")
                    if command("A.zip")[0] is None or not tool_available(command("A.zip")[0]):
                        self.skipTest(extractor + " is not installed")
                    self.check_one(archiver, extractor, *made)

    def check_one(self, archiver, extractor, archive, table):
        crc = extractor == "python"  # Python's extraction does not restore times
        root = self.path("run")
        shutil.rmtree(root, True)
        work = os.path.join(root, "work")
        os.makedirs(work)
        shutil.copy2(archive, os.path.join(work, "A.zip"))
        # Decoys: the same bytes and time, but not at the entry's path.
        os.makedirs(os.path.join(root, "outside", "docs"))
        for rel in (b"top.txt", b"docs/keep.txt"):
            path = os.path.join(os.fsencode(root), b"outside", rel)
            with open(path, "wb") as f:
                f.write(TREE[rel])
            os.utime(path, (MTIME, MTIME))
        run_tool(EXTRACTORS[extractor]("A.zip"), work)
        for decoy in ("naïve café.txt".encode(), b"readme-for-the-guide.md"):
            with open(os.path.join(os.fsencode(work), decoy), "wb") as f:
                f.write(TREE[[n for n in TREE if n.endswith(decoy)][0]])
            os.utime(os.path.join(os.fsencode(work), decoy), (MTIME, MTIME))
        os.makedirs(os.path.join(work, "unrelated-empty-dir"))

        # After extraction: edit one file, touch another (under --crc, a touch
        # is no difference; edit a second one keeping its size instead).
        wb = os.fsencode(work)
        with open(os.path.join(wb, EDITED), "ab") as f:
            f.write(b"one more line\n")
        os.utime(os.path.join(wb, EDITED), (MTIME, MTIME))
        if crc:
            path = os.path.join(wb, SAME_SIZE_EDIT)
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data.upper())
            os.utime(path, (MTIME, MTIME))
        else:
            st = os.stat(os.path.join(wb, TOUCHED))
            os.utime(os.path.join(wb, TOUCHED), ns=(st.st_atime_ns, st.st_mtime_ns + 10_000_000_000))

        before = tree(os.fsencode(root))
        expected, deleted, mangled = self.expect(table, before, crc)
        self.assertEqual(sorted(mangled), sorted(KNOWN_MANGLED.get((archiver, extractor), [])),
                         "the files this extractor writes under a name korvan cannot look up")

        args = ["-l"] + (["--crc"] if crc else []) + ["A.zip"]
        p = subprocess.run([KORVAN] + args, cwd=work, capture_output=True, timeout=60, start_new_session=True,
                           stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assert_report(p.stdout, expected)
        after = tree(os.fsencode(root))
        self.assertEqual(sorted(set(before) - set(after)), sorted(deleted), "exactly these paths are gone")
        self.assertEqual(after, {k: v for k, v in before.items() if k not in deleted},
                         "everything else is unchanged")

    def expect(self, table, before, crc):
        """The report's lines (bytes, or a pattern where the outcome has no
        fixed wording), the paths to be gone, and the source names written
        under a name korvan cannot look up."""
        work = b"work/"
        lines, deleted, mangled = [], [], []
        directories = {}  # each with the flags and system of the first entry that names it
        for _offset, raw, flags, made_by in table:
            parts = raw.rstrip(b"/").split(b"/")
            for i in range(1, len(parts) if not raw.endswith(b"/") else len(parts) + 1):
                directories.setdefault(b"/".join(parts[:i]), (flags, made_by))
            if raw.endswith(b"/"):
                continue  # a directory entry has only its directory line
            found = [c for c in candidates(raw, flags, made_by) if before.get(work + c, ("",))[0] == "file"]
            source = PLACEHOLDER if raw == CP437_NAME else raw
            if len(found) != 1:
                lines.append(line(raw, " -- Matching file not found"))
                mangled.append(source)
                continue
            if source == EDITED:
                lines.append(line(raw, " -- File size differs", NOT_DELETED))
            elif source == TOUCHED and not crc:
                lines.append(line(raw, " -- File time differs", NOT_DELETED))
            elif source == SAME_SIZE_EDIT and crc:
                lines.append(re.compile(rb"\A" + re.escape(shown(raw))
                                        + rb" -- [^\n]* differs -- file NOT deleted\n"))
            else:
                lines.append(line(raw, DELETED))
                deleted.append(work + found[0])
        remaining = {k for k in before if k.startswith(work)} - set(deleted)
        for d in sorted(directories, key=lambda d: (-d.count(b"/"), d)):
            forms = [c for c in candidates(d, *directories[d]) if before.get(work + c, ("",))[0] == "dir"]
            path = work + (forms[0] if len(forms) == 1 else d)
            if len(forms) != 1:
                lines.append(re.compile(rb"\A" + re.escape(shown(d)) + rb" *(?! -- Directory removed) -- [^\n]*\n"))
            elif any(k.startswith(path + b"/") for k in remaining):
                lines.append(line(d, " -- Directory not empty"))
            else:
                lines.append(line(d, " -- Directory removed"))
                remaining.discard(path)
                deleted.append(path)
        return lines, deleted, mangled

    def assert_report(self, report, expected):
        head = b"\n" + heading_lf("A.zip")
        tail = b"\n" + DONE_LF[1:]
        self.assertTrue(report.startswith(head), report)
        self.assertTrue(report.endswith(tail), report)
        body = report[len(head):len(report) - len(tail)]
        got = body.split(b"\n")
        self.assertEqual(got[-1], b"", report)
        got = [g + b"\n" for g in got[:-1]]
        self.assertEqual(len(got), len(expected), b"".join(got))
        for g, e in zip(got, expected):
            if isinstance(e, bytes):
                self.assertEqual(g, e)
            else:
                self.assertRegex(g, e)


class TimeZones(TempDirTest):
    """An archive made in Berlin, extracted and cleaned in New York: its
    extended timestamp recognises the files; a DOS time alone does not
    cross the zones."""

    BERLIN = dict(os.environ, TZ="Europe/Berlin")
    NEW_YORK = dict(os.environ, TZ="America/New_York")

    def setUp(self):
        super().setUp()
        require_long_names(self)
        if not tool_available("zip"):
            self.skipTest("zip is not installed")
        self.src = self.path("src")
        for rel in ("sub/made in berlin.txt", "top-level-long-name.txt"):
            path = self.path("src", rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(rel.encode() * 3)
            os.utime(path, (MTIME, MTIME))

    def zip_in_berlin(self, name, *flags):
        subprocess.run(["zip", "-q", "-r"] + list(flags) + [self.path(name), "sub", "top-level-long-name.txt"],
                       cwd=self.src, check=True, env=self.BERLIN)

    def clean_in_new_york(self, work):
        p = subprocess.run([KORVAN, "-l", "A.zip"], cwd=work, capture_output=True, timeout=60,
                           start_new_session=True, env=self.NEW_YORK, stdin=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        return p.stdout

    def test_extended_timestamp_crosses_time_zones(self):
        self.zip_in_berlin("ut.zip")
        extractors = {"unzip": ["unzip", "-q", "A.zip"], "bsdtar": ["bsdtar", "-xf", "A.zip"]}
        if seven_zip():
            extractors["7zz"] = [seven_zip(), "x", "-y", "-bd", "-bso0", "-bsp0", "A.zip"]
        for extractor, cmd in extractors.items():
            with self.subTest(extractor=extractor):
                if not tool_available(cmd[0]):
                    self.skipTest(extractor + " is not installed")
                work = self.path("work-" + extractor)
                os.makedirs(work)
                shutil.copy2(self.path("ut.zip"), os.path.join(work, "A.zip"))
                subprocess.run(cmd, cwd=work, check=True, env=self.NEW_YORK, stdout=subprocess.DEVNULL)
                out = self.clean_in_new_york(work)
                self.assertEqual(out, b"\n" + heading_lf("A.zip")
                                 + line(b"sub/made in berlin.txt", DELETED)
                                 + line(b"top-level-long-name.txt", DELETED)
                                 + line(b"sub", " -- Directory removed")
                                 + b"\n" + DONE_LF[1:])
                self.assertEqual(sorted(os.listdir(work)), ["A.zip"])

    def test_dos_time_alone_needs_the_same_zone(self):
        self.zip_in_berlin("dos.zip", "-X")
        work = self.path("work")
        os.makedirs(work)
        shutil.copy2(self.path("dos.zip"), os.path.join(work, "A.zip"))
        subprocess.run(["unzip", "-q", "A.zip"], cwd=work, check=True, env=self.BERLIN)
        before = tree(os.fsencode(work))
        out = self.clean_in_new_york(work)
        self.assertEqual(out, b"\n" + heading_lf("A.zip")
                         + line(b"sub/made in berlin.txt", " -- File time differs", NOT_DELETED)
                         + line(b"top-level-long-name.txt", " -- File time differs", NOT_DELETED)
                         + line(b"sub", " -- Directory not empty")
                         + b"\n" + DONE_LF[1:])
        self.assertEqual(tree(os.fsencode(work)), before, "nothing was deleted")


if __name__ == "__main__":
    unittest.main()
