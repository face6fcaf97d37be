"""Faults end to end: a report to a full disk, an archive that changes before
its turn, erases that the directory refuses, an archiver killed by a signal,
archives of 65,536 central headers and more, and a file of 4 GiB + n bytes
beside an entry of n bytes."""

import os
import re
import stat
import struct
import subprocess
import unittest
import zipfile

from korvan_e2e import (ARCHIVE_TIME, DONE, DT, KORVAN, MARKED, T, TempDirTest, entry_line, heading, python_zip,
                        snapshot, use_utc, write_file)

use_utc()

RUNTIME_ERROR = re.compile(rb"Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n\Z")
TOO_MANY = b"Too many entries in .\\BIG.ZIP -- only the first 65535 are compared\r\n"


def dos_date_time(dt):
    y, mo, d, h, mi, s = dt
    return ((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (s // 2)


def stored_zip(path, members, dt=DT):
    """A stored archive, built byte by byte: members are (name, data). With
    more than 65,535 members the end record is the ZIP64 one, as it must be."""
    date, tm = dos_date_time(dt)
    local, central = [], []
    offset = 0
    for name, data in members:
        n = name.encode("cp437")
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, tm, date, zipfile.crc32(data),
                             len(data), len(data), len(n), 0) + n + data
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, tm, date,
                                   zipfile.crc32(data), len(data), len(data), len(n), 0, 0, 0, 0, 0,
                                   offset) + n)
        local.append(header)
        offset += len(header)
    central_bytes = b"".join(central)
    count = len(members)
    tail = b""
    if count > 0xFFFF:
        zip64_end = offset + len(central_bytes)
        tail += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count,
                            len(central_bytes), offset)
        tail += struct.pack("<IIQI", 0x07064B50, 0, zip64_end, 1)
    tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, min(count, 0xFFFF), min(count, 0xFFFF),
                        len(central_bytes), offset, 0)
    with open(path, "wb") as f:
        f.write(b"".join(local) + central_bytes + tail)
    os.utime(path, (ARCHIVE_TIME, ARCHIVE_TIME))


def env_with(**extra):
    env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
    env.update(extra)
    return env


class FaultTest(TempDirTest):
    def run_korvan(self, *args, env=None, stdout=subprocess.PIPE):
        p = subprocess.run([KORVAN] + list(args), cwd=self.dir, env=env or env_with(), stdin=subprocess.DEVNULL,
                           stdout=stdout, stderr=subprocess.PIPE, timeout=120, start_new_session=True)
        return p.returncode, p.stdout

    def script(self, name, body):
        """A shell script standing in for the command interpreter."""
        path = self.path(name)
        write_file(path, b"#!/bin/sh\n" + body.encode() + b"\n")
        os.chmod(path, 0o755)
        return path

    def assert_runtime_error(self, out, code):
        m = RUNTIME_ERROR.search(out)
        self.assertIsNotNone(m, out[-200:])
        self.assertEqual(int(m.group(1)), code)


class ReportToAFullDisk(FaultTest):
    def test_every_way_through_the_run_ends_with_101(self):
        python_zip(self.path("SAMPLE.ZIP"), [("A.TXT", b"aaa", DT), ("B.TXT", b"bb", DT)])
        write_file(self.path("A.TXT"), b"aaa", T)
        for args in ([], ["nothing"], ["sample", "/T"], ["sample"], ["sample", "/D", "/T"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                code, _ = self.run_korvan(*args, stdout=full)
                self.assertEqual(code, 101)


class ArchiveChangesBeforeItsTurn(FaultTest):
    """Under /D the interpreter runs for the first archive, after the list was
    built and before the second archive's turn; here it changes the second."""

    def prepare(self, change):
        python_zip(self.path("A.ZIP"), [("A1.TXT", b"a1", DT), ("A2.TXT", b"a2", DT)])
        python_zip(self.path("B.ZIP"), [("B1.TXT", b"b1", DT)])
        python_zip(self.path("C.ZIP"), [("C1.TXT", b"c1", DT), ("C2.TXT", b"c2", DT)])
        for name in ("A.ZIP", "B.ZIP", "C.ZIP"):
            os.utime(self.path(name), (ARCHIVE_TIME, ARCHIVE_TIME))
        for name in ("A1.TXT", "B1.TXT", "C1.TXT"):
            write_file(self.path(name), name[:2].lower().encode(), T)
        return env_with(COMSPEC=self.script("interp.sh", change))

    def test_the_run_stops_at_that_archive_or_goes_on(self):
        cannot_open = b"\a\r\nError -- cannot open input file .\\B.ZIP\r\n\r\n"
        cases = [
            ("it disappears", "rm B.ZIP", 1, False, cannot_open),
            ("it becomes read-only", "chmod 444 B.ZIP", 1, False, cannot_open),
            ("it becomes a directory", "rm B.ZIP; mkdir B.ZIP", 1, False,
             b"\a\r\nError -- input file .\\B.ZIP does not exist in current directory\r\n\r\n"),
            # Read but not whole: the run goes on, and ends with 1.
            ("it is emptied", ": > B.ZIP", 1, True,
             b"\r\nFailed to find central ZIP directory for .\\B.ZIP\r\n\r\nNo matching files in ZIP to delete\r\n\r\n"),
        ]
        for what, change, code, goes_on, expected in cases:
            with self.subTest(what):
                for name in os.listdir(self.dir):
                    p = self.path(name)
                    os.chmod(p, 0o755)
                    (os.rmdir if os.path.isdir(p) else os.remove)(p)
                env = self.prepare(change)
                c_zip = open(self.path("C.ZIP"), "rb").read()
                got, out = self.run_korvan("*.zip", "/D", env=env)
                self.assertEqual(got, code, out)
                self.assertIn(b"A.ZIP        -- ZIPing  done.\r\n", out)
                self.assertIn(expected, out)
                self.assertTrue(os.path.exists(self.path("B1.TXT")))
                if goes_on:
                    self.assertIn(b"C.ZIP        -- ZIPing  done.\r\n", out)
                    self.assertTrue(out.endswith(DONE))
                else:
                    self.assertTrue(out.endswith(expected), out)
                    self.assertNotIn(b"C.ZIP", out)
                    self.assertEqual(open(self.path("C.ZIP"), "rb").read(), c_zip, "no later archive is touched")
                    self.assertEqual(os.stat(self.path("C.ZIP")).st_mtime, ARCHIVE_TIME)
                self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))


class EraseRefused(FaultTest):
    def make(self):
        python_zip(self.path("A.ZIP"), [("A1.TXT", b"a1", DT), ("A2.TXT", b"a2", DT), ("A3.TXT", b"a3", DT)])
        python_zip(self.path("B.ZIP"), [("B1.TXT", b"b1", DT)])
        for name in ("A1.TXT", "A2.TXT", "A3.TXT", "B1.TXT"):
            write_file(self.path(name), name[:2].lower().encode(), T)

    def check_stopped_at_a2(self, code, out, expected_code):
        self.assertEqual(code, expected_code, out)
        self.assertTrue(out.startswith(b"\r\n" + heading("A.ZIP") + entry_line("A1.TXT", " -- File deleted")
                                       + b"A2.TXT      Runtime error "), out)
        self.assert_runtime_error(out, expected_code)
        self.assertFalse(os.path.exists(self.path("A1.TXT")))
        for name in ("A2.TXT", "A3.TXT", "B1.TXT", "A.ZIP", "B.ZIP"):
            self.assertTrue(os.path.exists(self.path(name)), name)

    def test_a_read_only_file_stops_the_run_with_5(self):
        self.make()
        os.chmod(self.path("A2.TXT"), 0o444)
        before = {k: v for k, v in snapshot(self.dir).items() if k != "A1.TXT"}
        code, out = self.run_korvan("*.zip")
        self.check_stopped_at_a2(code, out, 5)
        after = snapshot(self.dir)
        self.assertEqual(after, before, "nothing else is lost or changed")

    @unittest.skipIf(os.geteuid() == 0, "the owner's write bit does not stop root")
    def test_a_directory_without_write_permission_stops_the_run_with_5(self):
        self.make()
        os.chmod(self.dir, 0o555)
        self.addCleanup(os.chmod, self.dir, 0o755)
        code, out = self.run_korvan("*.zip")
        self.assertEqual(code, 5, out)
        self.assert_runtime_error(out, 5)
        os.chmod(self.dir, 0o755)
        for name in ("A1.TXT", "A2.TXT", "A3.TXT", "B1.TXT"):
            self.assertTrue(os.path.exists(self.path(name)), name)

    def test_a_read_only_archive_whose_entries_all_match(self):
        python_zip(self.path("SAMPLE.ZIP"), [("A.TXT", b"a", DT)])
        write_file(self.path("A.TXT"), b"a", T)
        os.chmod(self.path("SAMPLE.ZIP"), 0o444)
        code, out = self.run_korvan("sample", "/D")
        # Opened for reading and writing, a read-only archive cannot be opened.
        self.assertEqual((code, out), (1, b"\r\n\a\r\nError -- cannot open input file .\\SAMPLE.ZIP\r\n\r\n"))
        self.assertTrue(os.path.exists(self.path("SAMPLE.ZIP")))


class ArchiverKilledBySignal(FaultTest):
    def test_the_line_ends_after_ziping_and_the_archive_gets_its_time_back(self):
        for sig in ("KILL", "TERM", "SEGV"):
            with self.subTest(signal=sig):
                python_zip(self.path("SAMPLE.ZIP"), [("A.TXT", b"aaa", DT), ("B.TXT", b"bbbb", DT)])
                os.utime(self.path("SAMPLE.ZIP"), (ARCHIVE_TIME, ARCHIVE_TIME))
                archive = open(self.path("SAMPLE.ZIP"), "rb").read()
                write_file(self.path("A.TXT"), b"aaa", T)
                # The interpreter touches the archive, as a half-done rewrite
                # would, then dies.
                env = env_with(COMSPEC=self.script("interp.sh", "touch SAMPLE.ZIP\nkill -s %s $$\nexit 0" % sig))
                code, out = self.run_korvan("sample", "/D", env=env)
                self.assertEqual(code, 1, "the entry stays in the archive")
                self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", MARKED)
                                 + entry_line("B.TXT", " -- Matching file not found")
                                 + b"\r\nSAMPLE.ZIP   -- ZIPing \r\n" + DONE)
                self.assertEqual(os.stat(self.path("SAMPLE.ZIP")).st_mtime, ARCHIVE_TIME)
                self.assertEqual(open(self.path("SAMPLE.ZIP"), "rb").read(), archive)
                self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))
                self.assertTrue(os.path.exists(self.path("A.TXT")))


class TooManyCentralHeaders(FaultTest):
    """The table holds 65,535 entries: the rest of a larger archive is never
    compared, and such an archive is never deleted whole."""

    def recording_interpreter(self):
        """An interpreter that keeps a copy of the response file and succeeds."""
        log = self.path("list.log")
        return log, env_with(COMSPEC=self.script("interp.sh", "cp ZipFile.Rsp list.log"))

    def test_under_d_an_archive_of_more_than_65535_entries_is_never_deleted_whole(self):
        for count in (65535, 65536, 65537):
            with self.subTest(count=count):
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                # Every entry is a copy of the one file A.TXT, in a directory of its own.
                stored_zip(self.path("BIG.ZIP"), [("d%05d/A.TXT" % i, b"a") for i in range(count)])
                archive = open(self.path("BIG.ZIP"), "rb").read()
                write_file(self.path("A.TXT"), b"a", T)
                log, env = self.recording_interpreter()
                code, out = self.run_korvan("big", "/D", env=env)
                self.assertEqual(code, 1 if count > 65535 else 0, out[-300:])
                lines = entry_line("A.TXT", MARKED) + entry_line("A.TXT", " -- file NOT deleted") * (min(count, 65535) - 1)
                # The one file stands for the first of the 65,535 compared
                # entries alone: the archive goes to the archiver, never
                # deleted whole.
                too_many = TOO_MANY if count > 65535 else b""
                self.assertEqual(out, b"\r\n" + too_many + heading("BIG.ZIP") + lines
                                 + b"\r\nBIG.ZIP      -- ZIPing  done.\r\n" + DONE)
                self.assertEqual(open(self.path("BIG.ZIP"), "rb").read(), archive)
                self.assertEqual(os.stat(self.path("BIG.ZIP")).st_mtime, ARCHIVE_TIME)
                self.assertEqual(open(log, "rb").read(), b"A.TXT\r\n")
                self.assertTrue(os.path.exists(self.path("A.TXT")))
                self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))

    def test_nothing_is_deleted_beyond_what_the_first_65535_entries_name(self):
        count = 65540
        names = ["F%05d.TXT" % i for i in range(count)]
        stored_zip(self.path("BIG.ZIP"), [(n, b"f") for n in names])
        present = ["F00000.TXT", "F65534.TXT", "F65535.TXT", "F65539.TXT"]
        for n in present:
            write_file(self.path(n), b"f", T)
        code, out = self.run_korvan("big")
        self.assertEqual(code, 1, "entries were left uncompared")
        expected = [b"\r\n", TOO_MANY, heading("BIG.ZIP")]
        for n in names[:65535]:
            expected.append(entry_line(n, " -- File deleted" if n in present else " -- Matching file not found"))
        self.assertEqual(out, b"".join(expected) + DONE)
        self.assertEqual(sorted(os.listdir(self.dir)), ["BIG.ZIP", "F65535.TXT", "F65539.TXT"])


class FileOf4GiBAndMore(FaultTest):
    def test_a_sparse_file_of_4_gib_plus_n_never_matches_an_entry_of_n(self):
        n = 5
        python_zip(self.path("SAMPLE.ZIP"), [("BIG.DAT", b"x" * n, DT), ("SMALL.DAT", b"y" * n, DT)])
        try:
            with open(self.path("BIG.DAT"), "wb") as f:
                f.truncate(2 ** 32 + n)
        except OSError as e:
            self.skipTest("no sparse file of 4 GiB here: %s" % e)
        os.utime(self.path("BIG.DAT"), (T, T))
        write_file(self.path("SMALL.DAT"), b"y" * n, T)
        cases = [
            ([], " -- file NOT deleted", " -- File deleted", b""),
            (["/T"], " -- File found, but NOT deleted from directory", " -- File found, but NOT deleted from directory",
             b"\r\nTest specified -- directory files not deleted\r\n"),
            (["/D"], " -- file NOT deleted", MARKED, b"\r\nSAMPLE.ZIP   -- ZIPing  done.\r\n"),
        ]
        for options, big_outcome, small_outcome, tail in cases:
            with self.subTest(options=options):
                write_file(self.path("SMALL.DAT"), b"y" * n, T)
                python_zip(self.path("SAMPLE.ZIP"), [("BIG.DAT", b"x" * n, DT), ("SMALL.DAT", b"y" * n, DT)])
                code, out = self.run_korvan("sample", *options)
                self.assertEqual(code, 0)
                self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP")
                                 + entry_line("BIG.DAT", " -- File size differs", big_outcome)
                                 + entry_line("SMALL.DAT", small_outcome) + tail + DONE)
                st = os.stat(self.path("BIG.DAT"))
                self.assertEqual(st.st_size, 2 ** 32 + n, "the big file stays")
                self.assertEqual(st.st_mtime, T)
                if options == ["/D"]:
                    with zipfile.ZipFile(self.path("SAMPLE.ZIP")) as z:
                        self.assertEqual(z.namelist(), ["BIG.DAT"])


if __name__ == "__main__":
    unittest.main()
