"""The limits of a run, end to end: archives of 65,536 central headers and
more (only the first 65,535 are compared, and such an archive is never
deleted whole), and a file of 4 GiB + n bytes beside an entry of n bytes."""

import os
import unittest
import zipfile

from korvan_e2e import ARCHIVE_TIME, DONE, DT, MARKED, T, ScriptedRunTest, entry_line, env_with, heading, python_zip, \
    stored_zip, use_utc, write_file

use_utc()

TOO_MANY = b"Too many entries in .\\BIG.ZIP -- only the first 65535 are compared\r\n"


class TooManyCentralHeaders(ScriptedRunTest):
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


class FileOf4GiBAndMore(ScriptedRunTest):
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
