"""Long-name mode with the real binaries: /D by whole name, hostile entry
paths that must reach nothing outside the archive's directory, and an
archive behind a prefix."""

import os
import shutil
import struct
import subprocess
import unittest
import zipfile

from korvan_e2e import (DONE, DONE_LF, KORVAN, T, TempDirTest, dated_zip, heading, heading_lf, run_korvan,
                        tool_available, tree, use_utc, write_file)
from korvan_e2e import stored_zip

use_utc()

FOUND = " -- Matching file not found"


def line(name, *texts):
    return name.encode().ljust(12) + "".join(texts).encode() + b"\n"


def make_zip(path, members, prefix=b""):
    """members: (name, bytes); DOS time DT for every entry."""
    tmp = path + ".tmp"
    dated_zip(tmp, members, zipfile.ZIP_STORED)
    with open(tmp, "rb") as f:
        body = f.read()
    os.remove(tmp)
    with open(path, "wb") as f:
        f.write(prefix + body)


class WholeNamesUnderD(TempDirTest):
    def test_nested_entries_removed_by_whole_name(self):
        work = self.path("work")
        members = [("src/MAIN.C", b"int main;\n"), ("src/util.c", b"util\n"), ("README.md", b"read me\n")]
        os.makedirs(work)
        make_zip(os.path.join(work, "A.zip"), members)
        # src/MAIN.C is gone; a file of its base name, bytes and time stands at the top.
        write_file(os.path.join(work, "MAIN.C"), b"int main;\n", T)
        write_file(os.path.join(work, "src", "util.c"), b"util\n", T)
        before = tree(work)
        archive_time = os.stat(os.path.join(work, "A.zip")).st_mtime_ns
        code, out = self.korvan_in(work, "-l", "-d", "A.zip")
        self.assertEqual(out, b"\n" + heading_lf("A.zip")
                         + line("src/MAIN.C", FOUND)
                         + line("src/util.c", " -- File marked for deletion")
                         + line("README.md", FOUND)
                         + b"\n" + line("A.zip", " -- ZIPing  done.") + DONE_LF)
        self.assertEqual(code, 0)
        with zipfile.ZipFile(os.path.join(work, "A.zip")) as z:
            self.assertEqual(z.namelist(), ["src/MAIN.C", "README.md"])
            self.assertEqual(z.read("src/MAIN.C"), b"int main;\n")
        after = tree(work)
        del before["A.zip"], after["A.zip"]
        self.assertEqual(after, before, "/D deletes no file")
        self.assertEqual(os.stat(os.path.join(work, "A.zip")).st_mtime_ns, archive_time, "the archive keeps its time")
        self.assertFalse(os.path.exists(os.path.join(work, "ZipFile.Rsp")))

    def korvan_in(self, cwd, *args):
        return run_korvan(args, cwd)


class TemplatesThatNameNothing(TempDirTest):
    def test_a_template_that_names_no_file_stops_the_run_before_anything_is_touched(self):
        make_zip(self.path("A.zip"), [("f.txt", b"f\n")])
        write_file(self.path("f.txt"), b"f\n", T)
        before = tree(self.dir)
        # "/D" is a path in long-name mode: a DOS option in the wrong mode.
        for args, named in [(["-l", "A.zip", "/D"], b"/D"), (["-l", "nothing*.zip", "A.zip"], b"nothing*.zip")]:
            with self.subTest(args=args):
                p = subprocess.run([KORVAN] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(p.returncode, 1)
                # A message about the run, on standard error, without a bell.
                self.assertEqual(p.stdout, b"")
                self.assertEqual(p.stderr, b"korvan: No file found matching " + named + b"\n")
                self.assertEqual(tree(self.dir), before)


class HostilePaths(TempDirTest):
    def test_no_entry_reaches_outside(self):
        outer = self.dir
        work = self.path("work")
        os.makedirs(os.path.join(work, "a", "b"))
        data = b"same bytes\n"
        write_file(self.path("x"), data, T)
        write_file(self.path("dir", "f"), data, T)
        write_file(os.path.join(work, "a\\b"), data, T)
        write_file(os.path.join(work, "C:x"), data, T)
        write_file(os.path.join(work, "a", "b", "c"), data, T)
        os.symlink(self.path("dir"), os.path.join(work, "link"))
        os.symlink(self.path("x"), os.path.join(work, "lf"))
        # "a\\b" is the path a/b to unzip and bsdtar: a directory here, no file.
        names = ["../x", self.path("x"), "a/../../x", "a\\b", "..\\x", "a\\..\\..\\x", "C:x", "a//b/c", "link/f",
                 "lf"]
        make_zip(os.path.join(work, "A.zip"), [(n, data) for n in names])
        with zipfile.ZipFile(os.path.join(work, "A.zip")) as z:
            self.assertEqual(z.namelist(), names, "the archive holds the names as written")
        before = tree(outer)
        code, out = self.korvan_in(work, "-l", "A.zip")
        self.assertEqual(out, b"\n" + heading_lf("A.zip")
                         + b"".join(line(n, FOUND) for n in names)
                         + line("a", " -- Directory not empty")
                         + line("link", " -- Directory not found")
                         + DONE_LF)
        self.assertEqual(code, 0)
        self.assertEqual(tree(outer), before, "nothing changes, inside or outside")

    def korvan_in(self, cwd, *args):
        return run_korvan(args, cwd)


class PrefixedArchive(TempDirTest):
    STUB = b"#!/bin/sh\necho a self-extractor stub\nexit 0\n"

    def setUp(self):
        super().setUp()
        self.members = [("docs/guide.txt", b"a guide\n"), ("a-long-top-level-name.txt", b"top\n")]
        make_zip(self.path("A.zip"), self.members, self.STUB)
        with open(self.path("A.zip"), "rb") as f:
            self.bytes = f.read()
        # The end record's offset is relative to the archive behind the stub.
        end = self.bytes.rfind(b"PK\x05\x06")
        (offset,) = struct.unpack("<I", self.bytes[end + 16:end + 20])
        self.assertEqual(self.bytes.find(b"PK\x01\x02"), offset + len(self.STUB))
        for name, data in self.members:
            write_file(self.path(name), data, T)

    def test_cleaned_in_directory_mode(self):
        code, out = self.korvan("-l", "A.zip")
        self.assertEqual(out, b"\n" + heading_lf("A.zip")
                         + line("docs/guide.txt", " -- File deleted")
                         + line("a-long-top-level-name.txt", " -- File deleted")
                         + line("docs", " -- Directory removed")
                         + DONE_LF)
        self.assertEqual(code, 0)
        self.assertEqual(sorted(os.listdir(self.dir)), ["A.zip"])

    def test_refused_under_d(self):
        before = tree(self.dir)
        code, out = self.korvan("-l", "-d", "A.zip")
        self.assertEqual(out, b"\n" + heading_lf("A.zip")
                         + line("docs/guide.txt", " -- File marked for deletion")
                         + line("a-long-top-level-name.txt", " -- File marked for deletion")
                         + b"\n" + line("A.zip", " -- ZIPing ") + DONE_LF)
        self.assertEqual(code, 1, "the archive was not cleaned")
        self.assertEqual(tree(self.dir), before, "the archive is never rewritten or deleted")



@unittest.skipUnless(tool_available("zip") and tool_available("unzip"), "needs Info-ZIP zip and unzip")
class InfoZipBehindAStub(TempDirTest):
    """Archives that Info-ZIP wrote, behind a stub: a ZIP64 archive whose
    offsets count from its own start, and a self-extractor whose offsets
    were made absolute. Both are read whole in long-name mode; neither is
    ever rewritten or deleted whole."""

    STUB = b"#!/bin/sh\necho a self-extractor stub\nexit 0\n"
    NAMES = ["docs/guide.txt", "a-long-top-level-name.txt"]
    KINDS = ("ZIP64 behind a stub", "absolute offsets behind a stub")

    def make(self, kind):
        shutil.rmtree(self.dir)
        os.makedirs(self.dir)
        write_file(self.path("docs", "guide.txt"), b"a guide\n", T)
        write_file(self.path("a-long-top-level-name.txt"), b"top\n", T)
        zip64 = kind.startswith("ZIP64")
        subprocess.run(["zip", "-q"] + (["-fz"] if zip64 else []) + ["inner.zip"] + self.NAMES, cwd=self.dir,
                       check=True)
        with open(self.path("inner.zip"), "rb") as f:
            inner = f.read()
        os.remove(self.path("inner.zip"))
        self.assertEqual(b"PK\x06\x06" in inner, zip64)
        write_file(self.path("SFX.ZIP"), self.STUB + inner)
        if not zip64:
            subprocess.run(["zip", "-q", "-A", "SFX.ZIP"], cwd=self.dir, check=True, capture_output=True)
            with open(self.path("SFX.ZIP"), "rb") as f:
                data = f.read()
            end = data.rfind(b"PK\x05\x06")
            (offset,) = struct.unpack("<I", data[end + 16:end + 20])
            self.assertEqual(data.find(b"PK\x01\x02"), offset, "the offsets are absolute")
        check = subprocess.run(["unzip", "-t", "SFX.ZIP"], cwd=self.dir, capture_output=True)
        self.assertIn(b"No errors detected in compressed data of SFX.ZIP", check.stdout)

    def test_cleaned_in_directory_mode(self):
        for kind in self.KINDS:
            with self.subTest(kind):
                self.make(kind)
                code, out = self.korvan("-l", "SFX.ZIP")
                self.assertEqual(out, b"\n" + heading_lf("SFX.ZIP")
                                 + b"".join(line(n, " -- File deleted") for n in self.NAMES)
                                 + line("docs", " -- Directory removed") + DONE_LF)
                self.assertEqual(code, 0, "the table is complete")
                self.assertEqual(os.listdir(self.dir), ["SFX.ZIP"])

    def test_never_rewritten_or_deleted_whole(self):
        for kind in self.KINDS:
            with self.subTest(kind):
                self.make(kind)
                before = tree(self.dir)
                # Every entry is marked, so a complete archive with nothing
                # in front would go whole; this one goes to the archiver,
                # which refuses it.
                code, out = self.korvan("-l", "-d", "SFX.ZIP")
                self.assertEqual(out, b"\n" + heading_lf("SFX.ZIP")
                                 + b"".join(line(n, " -- File marked for deletion") for n in self.NAMES)
                                 + b"\n" + line("SFX.ZIP", " -- ZIPing ") + DONE_LF)
                self.assertEqual(code, 1)
                self.assertEqual(tree(self.dir), before)

    def test_dos_mode_keeps_its_rule(self):
        # An archive must begin with a local header: nothing is compared,
        # nothing touched.
        self.make("absolute offsets behind a stub")
        before = tree(self.dir)
        for switches, tail in ((["/T"], b"\r\nTest specified -- directory files not deleted\r\n" + DONE),
                               (["/D"], b"\r\nNo matching files in ZIP to delete\r\n" + DONE)):
            with self.subTest(switches=switches):
                code, out = self.korvan("sfx", *switches)
                self.assertEqual(out, b"\r\nFailed to find central ZIP directory for .\\SFX.ZIP\r\n" + tail)
                self.assertEqual(code, 1)
                self.assertEqual(tree(self.dir), before)

if __name__ == "__main__":
    unittest.main()


class AMillionEntries(TempDirTest):
    """No limit of 65,535 entries: an archive of 1,000,000, in 1,000
    directories, is read whole through its ZIP64 end record."""

    def test_every_entry_is_compared_and_the_extracted_files_go(self):
        count = 1000000
        names = ["d%03d/f%07d.txt" % (i // 1000, i) for i in range(count)]
        stored_zip(self.path("BIG.zip"), [(n, b"") for n in names])
        extracted = [names[0], names[500123], names[-1]]
        for n in extracted:
            write_file(self.path(n), b"", T)
        write_file(self.path("d500/kept.txt"), b"mine", T)
        before = tree(self.dir)
        with open(self.path("report"), "wb") as out:
            p = subprocess.run([KORVAN, "-l", "BIG.zip"], cwd=self.dir, stdout=out, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, timeout=600)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(self.path("report"), "rb") as f:
            lines = f.read().split(b"\n")
        os.remove(self.path("report"))
        entry_lines = [l for l in lines if l.startswith(b"d") and b"/f" in l]
        self.assertEqual(len(entry_lines), count)
        self.assertEqual(sorted(l for l in entry_lines if l.endswith(b" -- File deleted")),
                         sorted(n.encode() + b" -- File deleted" for n in extracted))
        self.assertIn(b"d000         -- Directory removed", lines)
        self.assertIn(b"d999         -- Directory removed", lines)
        self.assertIn(b"d500         -- Directory not empty", lines)
        after = tree(self.dir)
        for n in extracted:
            del before[n]
        del before["d000"], before["d999"]
        self.assertEqual(after, before, "only the extracted files and the directories they emptied go")
