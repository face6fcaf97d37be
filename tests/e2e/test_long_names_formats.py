"""Long-name mode on archives that are not ZIP, end to end: tarballs of GNU
tar (gnu and pax, with gzip, xz, zstd and bzip2), bsdtar's tar, 7z and cpio,
7-Zip's 7z and Python's tarfile, each extracted by the extractors that read
it (GNU tar, bsdtar, Python's tarfile, 7-Zip, cpio), then cleaned with
`korvan -l`. Beside each extraction stand a file of the user's, a directory
of the user's that the archive also names, and a file edited afterwards.
Every report line is compared byte for byte, and every path under the test's
directory is checked afterwards: each extracted file and emptied directory
is gone, nothing else changed.

Then --content after extractions that set no times, archives not read in
full, -d on a tarball, and hostile names."""

import calendar
import os
import shutil
import subprocess
import tarfile
import time
import unittest

from korvan_e2e import DONE_LF as DONE, TempDirTest, heading_lf as heading, run_korvan, tree

os.environ["TZ"] = "UTC"
os.environ["LANG"] = os.environ["LC_ALL"] = "C.UTF-8"
time.tzset()

MTIME = calendar.timegm((2022, 6, 7, 12, 34, 57)) + 0.25

LONG = "a-long-name-" + "x" * 90 + ".txt"
FILES = {
    "top.txt": b"top of the tree\n",
    "readme with spaces.txt": b"spaces\n" * 3,
    "docs/keep.txt": b"kept when edited\n",
    "docs/guide/deep.txt": b"deep down\n",
    "docs/\u00fcn\u00ef/na\u00efve caf\u00e9.txt": "ein Caf\u00e9\n".encode(),
    "docs/guide/" + LONG: b"long\n" * 9,
}
LINK, LINK_TARGET = "link", "top.txt"
HARD = "hard"  # a hard link to top.txt
EMPTY = "empty"
DIRECTORIES = ["docs", "docs/guide", "docs/\u00fcn\u00ef", EMPTY]
EDITED = "docs/keep.txt"
USER_FILE = "mine.txt"
USER_IN_ARCHIVE_DIRECTORY = "docs/user.txt"  # makes docs, which the archive names, the user's too

DELETED = " -- File deleted"
NOT_DELETED = " -- file NOT deleted"


def make_source(root):
    for name, data in FILES.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, EMPTY))
    os.symlink(LINK_TARGET, os.path.join(root, LINK))
    os.link(os.path.join(root, "top.txt"), os.path.join(root, HARD))
    for dirpath, dirs, files in os.walk(root):
        for n in dirs + files:
            os.utime(os.path.join(dirpath, n), (MTIME, MTIME), follow_symlinks=False)


def seven_zip():
    return shutil.which("7zz") or shutil.which("7z")


def python_tar(fmt, compression=""):
    return ["python3", "-c",
            "import sys, tarfile\n"
            "t = tarfile.open(sys.argv[1], 'w:%s', format=tarfile.%s)\n"
            "t.add(sys.argv[2], arcname='.')\nt.close()" % (compression, fmt)]


# name -> (kind, command writing archive A from directory S)
WRITERS = {
    "gnutar-gnu-gzip": ("tar", lambda a, s: ["tar", "--format=gnu", "-czf", a, "-C", s, "."]),
    "gnutar-pax-xz": ("tar", lambda a, s: ["tar", "--format=pax", "-cJf", a, "-C", s, "."]),
    "gnutar-pax-zstd": ("tar", lambda a, s: ["tar", "--format=pax", "--zstd", "-cf", a, "-C", s, "."]),
    "gnutar-gnu-bzip2": ("tar", lambda a, s: ["tar", "--format=gnu", "-cjf", a, "-C", s, "."]),
    "bsdtar-pax": ("tar", lambda a, s: ["bsdtar", "-cf", a, "--format", "pax", "-C", s, "."]),
    "bsdtar-7z": ("7z", lambda a, s: ["bsdtar", "-cf", a, "--format", "7zip", "-C", s, "."]),
    "bsdtar-newc": ("cpio", lambda a, s: ["bsdtar", "-cf", a, "--format", "newc", "-C", s, "."]),
    "7zip": ("7z", lambda a, s: ["sh", "-c", '"$0" a -snl -bd -bso0 -bsp0 "$1.7z" "$2/." && mv "$1.7z" "$1"',
                                 seven_zip(), a, s]),
    "python-pax-gz": ("tar", lambda a, s: python_tar("PAX_FORMAT", "gz") + [a, s]),
    "python-gnu": ("tar", lambda a, s: python_tar("GNU_FORMAT") + [a, s]),
}

# kind -> extractor name -> command extracting archive A into the current directory
EXTRACTORS = {
    "tar": {
        "gnutar": lambda a: ["tar", "-xf", a],
        "bsdtar": lambda a: ["bsdtar", "-xf", a],
        "python": lambda a: ["python3", "-c", "import sys, tarfile; tarfile.open(sys.argv[1]).extractall('.')", a],
    },
    "7z": {
        "bsdtar": lambda a: ["bsdtar", "-xf", a],
        "7zip": lambda a: [seven_zip(), "x", "-snl", "-y", "-bd", "-bso0", "-bsp0", a],
    },
    "cpio": {
        "bsdtar": lambda a: ["bsdtar", "-xf", a],
        "cpio": lambda a: ["sh", "-c", 'cpio -idm --quiet < "$0"', a],
    },
}


def entry_line(name, *texts):
    """One report line: the name (UTF-8) filled with blanks to 12 characters, then the texts."""
    return name.ljust(12).encode() + "".join(texts).encode() + b"\n"


# Where an extractor cannot read the writer's archive at all.
UNREAD = {("gnutar-pax-zstd", "python")}  # Python's tarfile reads no zstd


def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def korvan_run(args, cwd):
    return run_korvan(args, cwd, timeout=30)


def lines_of(report):
    return report.split(b"\n")


class FormatsTestCase(TempDirTest):
    def archive_of_tree(self, writer):
        source = self.path("source")
        make_source(source)
        archive = self.path("archive")
        run(WRITERS[writer][1](archive, source), self.dir)
        return archive

    def extract(self, archive, kind, extractor, name, setup=None):
        """The archive's copy under name in a directory of its own, the
        extraction beside it."""
        where = self.path("x-" + extractor)
        os.makedirs(where)
        if setup:
            setup(where)
        run(EXTRACTORS[kind][extractor](archive), where)
        shutil.copy(archive, os.path.join(where, name))
        return where


class ExtractionMatrix(FormatsTestCase):
    def clean_one(self, writer, extractor):
        kind = WRITERS[writer][0]
        archive = self.archive_of_tree(writer)
        name = "tree." + kind

        def user_files(where):
            os.makedirs(os.path.join(where, "docs"))
            with open(os.path.join(where, USER_IN_ARCHIVE_DIRECTORY), "wb") as f:
                f.write(b"the user's own\n")
            with open(os.path.join(where, USER_FILE), "wb") as f:
                f.write(b"mine\n")

        where = self.extract(archive, kind, extractor, name, user_files)
        with open(os.path.join(where, EDITED), "ab") as f:
            f.write(b"one more line\n")
        before = tree(where)
        link_extracted = before.get(LINK) == ("link", LINK_TARGET)

        code, report = korvan_run(["-l", name], where)

        expected_entries = []
        for n in FILES:
            expected_entries.append(entry_line(n, " -- File size differs", NOT_DELETED) if n == EDITED
                                    else entry_line(n, DELETED))
        expected_entries.append(entry_line(HARD, DELETED))
        # An extractor that writes a link as a file leaves that file, which
        # is no link of the entry's.
        expected_entries.append(entry_line(LINK, " -- Link deleted") if link_extracted
                                else entry_line(LINK, " -- Matching file not found"))
        depth = lambda d: -d.count("/")
        dirs = sorted(DIRECTORIES, key=lambda d: (depth(d), d.encode()))
        expected_dirs = [entry_line(d, " -- Directory not empty" if d == "docs" else " -- Directory removed")
                         for d in dirs]

        self.assertEqual(code, 0, report)
        self.assertTrue(report.startswith(b"\n" + heading(name)), report)
        self.assertTrue(report.endswith(DONE), report)
        body = report[len(b"\n" + heading(name)):-len(DONE)] + b"\n"
        got = [l + b"\n" for l in lines_of(body) if l]
        self.assertEqual(sorted(got[:-len(expected_dirs)]), sorted(expected_entries), report)
        self.assertEqual(got[-len(expected_dirs):], expected_dirs, report)

        left = tree(where)
        kept = {name, USER_FILE, "docs", USER_IN_ARCHIVE_DIRECTORY, EDITED}
        if not link_extracted:
            kept.add(LINK)
        self.assertEqual(set(left), kept)
        for k in kept:
            self.assertEqual(left[k], before[k], k)

    def test_matrix(self):
        for writer, (kind, _) in WRITERS.items():
            for extractor in EXTRACTORS[kind]:
                if (writer, extractor) in UNREAD:
                    continue
                with self.subTest(writer=writer, extractor=extractor):
                    self.setUp()
                    try:
                        self.clean_one(writer, extractor)
                    finally:
                        shutil.rmtree(self.dir, True)


class Content(FormatsTestCase):
    def check_content(self, extractor_command):
        archive = self.archive_of_tree("gnutar-pax-xz")
        where = self.path("x")
        os.makedirs(where)
        run(extractor_command + [archive], where)
        shutil.copy(archive, os.path.join(where, "t.tar.xz"))
        # Rewritten with the same size: only the bytes tell.
        with open(os.path.join(where, "docs/guide/deep.txt"), "wb") as f:
            f.write(b"DEEP DOWN\n")
        before = tree(where)

        code, report = korvan_run(["-l", "t.tar.xz"], where)
        self.assertEqual(code, 0, report)
        self.assertIn(entry_line("top.txt", " -- File time differs", NOT_DELETED), report)
        self.assertEqual(tree(where).keys(), set(before) - {LINK, EMPTY})

        code, report = korvan_run(["-l", "--content", "t.tar.xz"], where)
        self.assertEqual(code, 0, report)
        for n in FILES:
            if n != "docs/guide/deep.txt":
                self.assertIn(entry_line(n, DELETED), report)
        self.assertIn(entry_line("docs/guide/deep.txt", " -- File contents differ", NOT_DELETED), report)
        self.assertIn(entry_line(HARD, DELETED), report)
        left = tree(where)
        self.assertEqual(set(left), {"t.tar.xz", "docs", "docs/guide", "docs/guide/deep.txt"})
        self.assertEqual(left["docs/guide/deep.txt"], before["docs/guide/deep.txt"])

    def test_after_gnu_tar_touch(self):
        self.check_content(["tar", "--touch", "-xf"])

    def test_after_bsdtar_m(self):
        self.check_content(["bsdtar", "-m", "-xf"])


def damage_truncate(data):
    return data[:len(data) * 6 // 10]


def damage_checksum(data):
    # The second header's name (the first holds the 200,000 bytes of noise).
    at = 512 + 200192 + 10
    return data[:at] + bytes([data[at] ^ 0x55]) + data[at + 1:]


def damage_byte(data):
    return data[:1000] + bytes([data[1000] ^ 0x55]) + data[1001:]


class NotReadInFull(FormatsTestCase):
    CASES = [
        ("truncated .tar.gz", ["tar", "-czf"], "a.tar.gz", damage_truncate, "the gzip stream is truncated"),
        ("bad header checksum", ["tar", "--format=gnu", "-cf"], "a.tar", damage_checksum, None),
        ("7z CRC error", [None, "a", "-mx0", "-bd", "-bso0", "-bsp0"], "a.7z", damage_byte, None),
    ]

    def test_nothing_is_removed(self):
        for label, writer, name, damage, reason in self.CASES:
            with self.subTest(label):
                where = self.path(name + ".d")
                os.makedirs(where)
                with open(os.path.join(where, "noise"), "wb") as f:
                    f.write(os.urandom(200000))
                with open(os.path.join(where, "zz-last"), "wb") as f:
                    f.write(b"last\n")
                command = [seven_zip() if w is None else w for w in writer]
                run(command + [os.path.join(self.dir, name), "noise", "zz-last"], where)
                with open(os.path.join(self.dir, name), "rb") as f:
                    data = damage(f.read())
                with open(os.path.join(where, name), "wb") as f:
                    f.write(data)
                before = tree(where)
                code, report = korvan_run(["-l", name], where)
                self.assertEqual(code, 1, report)
                lines = lines_of(report)
                self.assertEqual(len([l for l in lines if l]), 2, report)  # the archive's line, and done
                line = [l for l in lines if l.startswith(name.encode())][0]
                self.assertTrue(line.startswith(entry_line(name, " -- Archive not read in full (")[:-1]), line)
                self.assertTrue(line.endswith(b") -- nothing deleted"), line)
                if reason:
                    self.assertIn(reason.encode(), line)
                self.assertEqual(tree(where), before)


class DeleteFromArchive(FormatsTestCase):
    def test_only_zip_archives_can_have_entries_removed(self):
        archive = self.archive_of_tree("gnutar-gnu-gzip")
        where = self.extract(archive, "tar", "gnutar", "t.tar.gz")
        before = tree(where)
        code, report = korvan_run(["-l", "-d", "t.tar.gz"], where)
        self.assertEqual(code, 1, report)
        self.assertEqual(report, b"\n" + entry_line(
            "t.tar.gz", " -- Only ZIP archives can have entries removed -- archive not changed") + DONE)
        self.assertEqual(tree(where), before)


class HostileNames(FormatsTestCase):
    def test_no_file_outside_nor_through_a_link_nor_an_earlier_copy(self):
        where = self.path("work")
        outside = self.path("elsewhere")
        os.makedirs(where)
        os.makedirs(outside)
        t = 1700000000
        entries = []

        def add(name, data=b"", kind=tarfile.REGTYPE, link=""):
            entries.append((name, data, kind, link))

        add("../x", b"up")
        add("/etc/x", b"abs")
        add("l", kind=tarfile.SYMTYPE, link="../elsewhere")
        add("l/passwd", b"root")
        add("r", b"first")
        add("r", b"second!")
        add("fifo", kind=tarfile.FIFOTYPE)
        with tarfile.open(os.path.join(where, "h.tar"), "w", format=tarfile.GNU_FORMAT) as tar:
            import io
            for name, data, kind, link in entries:
                info = tarfile.TarInfo(name)
                info.type, info.linkname, info.size, info.mtime = kind, link, len(data), t
                tar.addfile(info, io.BytesIO(data))
        for path, data in [(self.path("x.up"), b"up"), (os.path.join(outside, "passwd"), b"root"),
                           (os.path.join(where, "r"), b"second!")]:
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (t, t))
        os.rename(self.path("x.up"), self.path("x"))  # the file that "../x" names, beside work/
        os.symlink("../elsewhere", os.path.join(where, "l"))
        outside_before = tree(outside)
        code, report = korvan_run(["-l", "h.tar"], where)
        self.assertEqual(code, 0, report)
        expected = (b"\n" + heading("h.tar")
                    + entry_line("../x", " -- Matching file not found")
                    + entry_line("/etc/x", " -- Matching file not found")
                    + entry_line("l", " -- Link deleted")
                    + entry_line("l/passwd", " -- Matching file not found")
                    + entry_line("r", DELETED)
                    + entry_line("fifo", " -- Not a regular file, never deleted")
                    + DONE)
        self.assertEqual(report, expected)
        self.assertEqual(tree(outside), outside_before)
        self.assertTrue(os.path.exists(self.path("x")))
        self.assertEqual(set(tree(where)), {"h.tar"})


class ZipLinks(FormatsTestCase):
    def test_a_link_stored_by_zip_y_goes_as_a_link_when_its_target_agrees(self):
        source = self.path("s")
        os.makedirs(source)
        with open(os.path.join(source, "t.txt"), "wb") as f:
            f.write(b"hi\n")
        os.symlink("t.txt", os.path.join(source, "same"))
        os.symlink("elsewhere", os.path.join(source, "moved"))
        os.symlink("../../outside", os.path.join(source, "up"))
        run(["zip", "-qy", "../a.zip", "t.txt", "same", "moved", "up"], source)
        where = self.path("w")
        os.makedirs(where)
        run(["unzip", "-q", "../a.zip"], where)
        shutil.copy(self.path("a.zip"), where)
        os.remove(os.path.join(where, "moved"))
        os.symlink("elsewherE", os.path.join(where, "moved"))  # the same length, another target
        os.remove(os.path.join(where, "up"))
        with open(os.path.join(where, "up"), "wb") as f:  # a file where the link was, of another time
            f.write(b"../../outside")
        os.utime(os.path.join(where, "up"), (1000000000, 1000000000))
        before = tree(where)
        code, report = korvan_run(["-l", "a.zip"], where)
        self.assertEqual(code, 0, report)
        self.assertEqual(report, b"\n" + heading("a.zip")
                         + entry_line("t.txt", DELETED)
                         + entry_line("same", " -- Link deleted")
                         + entry_line("moved", " -- Link target differs", NOT_DELETED)
                         + entry_line("up", " -- File time differs", NOT_DELETED)
                         + DONE)
        left = tree(where)
        self.assertEqual(set(left), {"a.zip", "moved", "up"})
        for k in left:
            self.assertEqual(left[k], before[k], k)

        # An extractor that keeps no links writes each target as a file.
        files = self.path("f")
        os.makedirs(files)
        run(["python3", "-m", "zipfile", "-e", self.path("a.zip"), "."], files)
        shutil.copy(self.path("a.zip"), files)
        code, report = korvan_run(["-l", "--crc", "a.zip"], files)
        self.assertEqual(code, 0, report)
        self.assertEqual(report, b"\n" + heading("a.zip")
                         + b"".join(entry_line(n, DELETED) for n in ["t.txt", "same", "moved", "up"]) + DONE)
        self.assertEqual(set(tree(files)), {"a.zip"})


if __name__ == "__main__":
    unittest.main()
