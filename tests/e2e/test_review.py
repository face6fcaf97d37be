"""Faults found in review, end to end: each test fails on the code before its
fix."""

import calendar
import os
import subprocess
import unittest

from korvan_e2e import (ARCHIVE_TIME, DONE, DT, KORVAN, MARKED, T, TempDirTest, entry_line, heading, python_zip,
                        use_utc, write_file)

use_utc()


def env_without_comspec():
    return {k: v for k, v in os.environ.items() if k != "COMSPEC"}


class FileTimesDosCannotHold(TempDirTest):
    """A file dated before 1980 or after 2107 has no DOS time. Clamped to the
    ends of the DOS range, its time must not pass for an entry's."""

    def test_a_file_outside_the_dos_range_differs_from_an_entry_at_its_end(self):
        python_zip(self.path("S.ZIP"), [("OLD.TXT", b"aaa", (1980, 1, 1, 0, 0, 0)),
                                        ("NEW.TXT", b"bbb", (2107, 12, 31, 23, 59, 58)),
                                        ("EDGE.TXT", b"ccc", (1980, 1, 1, 0, 0, 0))])
        write_file(self.path("OLD.TXT"), b"xyz", calendar.timegm((1975, 5, 5, 5, 5, 4)))
        write_file(self.path("NEW.TXT"), b"xyz", calendar.timegm((2150, 1, 1, 0, 0, 0)))
        # One second before 1980: rounded up, it is the entry's time.
        write_file(self.path("EDGE.TXT"), b"xyz", calendar.timegm((1980, 1, 1, 0, 0, 0)) - 1)
        code, out = self.korvan("s")
        self.assertEqual(code, 0)
        self.assertEqual(out, b"\r\n" + heading("S.ZIP")
                         + entry_line("OLD.TXT", " -- File date differs", " -- file NOT deleted")
                         + entry_line("NEW.TXT", " -- File date differs", " -- file NOT deleted")
                         + entry_line("EDGE.TXT", " -- File deleted") + DONE)
        self.assertTrue(os.path.exists(self.path("OLD.TXT")))
        self.assertTrue(os.path.exists(self.path("NEW.TXT")))
        self.assertFalse(os.path.exists(self.path("EDGE.TXT")))


def appended_archive(path):
    """An archive appended to in place: A.TXT and its first directory, then
    B.TXT and a new directory of both, which the end record at the file's end
    names. zipfile and unzip read both entries."""
    import io
    import struct
    import zipfile

    def build(members):
        b = io.BytesIO()
        with zipfile.ZipFile(b, "w") as z:
            for name, data in members:
                z.writestr(zipfile.ZipInfo(name, DT), data)
        return b.getvalue()

    first = build([("A.TXT", b"aaa")])
    both = build([("A.TXT", b"aaa"), ("B.TXT", b"bbb")])
    local_a = first[:first.find(b"PK\x01\x02")]
    old_directory = first[len(local_a):]
    local_b = both[len(local_a):both.find(b"PK\x01\x02")]
    directory = bytearray(both[len(local_a) + len(local_b):])
    shift = len(old_directory)
    second = directory.find(b"PK\x01\x02", 1)
    struct.pack_into("<I", directory, second + 42, struct.unpack_from("<I", directory, second + 42)[0] + shift)
    end = directory.find(b"PK\x05\x06")
    struct.pack_into("<I", directory, end + 16, len(local_a) + shift + len(local_b))
    with open(path, "wb") as f:
        f.write(local_a + old_directory + local_b + bytes(directory))
    with zipfile.ZipFile(path) as z:
        assert z.namelist() == ["A.TXT", "B.TXT"]


class AppendedArchive(TempDirTest):
    """The walk finds the first directory; the archive holds more than it
    lists, so it is never deleted whole."""

    def test_an_archive_with_an_entry_the_walk_did_not_see_is_not_deleted(self):
        # Nor is it rewritten: its old directory belongs to no entry, so the
        # archiver refuses it and it stays byte for byte.
        appended_archive(self.path("S.ZIP"))
        with open(self.path("S.ZIP"), "rb") as f:
            before = f.read()
        write_file(self.path("A.TXT"), b"aaa", T)
        p = subprocess.run([KORVAN, "s", "/D"], cwd=self.dir, env=env_without_comspec(), capture_output=True,
                           timeout=120, start_new_session=True)
        self.assertEqual(p.returncode, 1, "the table was not complete")
        self.assertEqual(p.stdout, b"\r\n" + heading("S.ZIP") + entry_line("A.TXT", MARKED)
                         + b"\r\nS.ZIP        -- ZIPing \r\n" + DONE)
        with open(self.path("S.ZIP"), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))


class ResponseFileThroughALink(TempDirTest):
    """A "ZipFile.Rsp" that is a symbolic link: the file it leads to, outside
    the archive's directory, is never emptied or written."""

    def test_the_linked_file_stays_and_the_archive_is_not_changed(self):
        python_zip(self.path("S.ZIP"), [("A.TXT", b"aaa", DT), ("B.TXT", b"bbb", DT)])
        os.utime(self.path("S.ZIP"), (ARCHIVE_TIME, ARCHIVE_TIME))
        with open(self.path("S.ZIP"), "rb") as f:
            archive = f.read()
        write_file(self.path("A.TXT"), b"aaa", T)
        outside = self.path("outside")
        write_file(os.path.join(outside, "victim.txt"), b"keep")
        os.symlink(os.path.join(outside, "victim.txt"), self.path("ZipFile.Rsp"))
        p = subprocess.run([KORVAN, "s", "/D"], cwd=self.dir, env=env_without_comspec(), capture_output=True,
                           timeout=120, start_new_session=True)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"\r\n" + heading("S.ZIP") + entry_line("A.TXT", MARKED)
                         + entry_line("B.TXT", " -- Matching file not found")
                         + b"\r\nS.ZIP        -- ZIPing  -- ZipFile.Rsp exists, ZIP file not changed\r\n" + DONE)
        with open(os.path.join(outside, "victim.txt"), "rb") as f:
            self.assertEqual(f.read(), b"keep")
        self.assertTrue(os.path.islink(self.path("ZipFile.Rsp")))
        with open(self.path("S.ZIP"), "rb") as f:
            self.assertEqual(f.read(), archive)


if __name__ == "__main__":
    unittest.main()
