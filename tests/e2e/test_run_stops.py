"""Where a fault stops a run, end to end: a report to a full disk, an archive
that changes before its turn, erases that the directory refuses, an archiver
killed by a signal. What came before the fault stays done; nothing after it
is touched."""

import os
import unittest

from korvan_e2e import (ARCHIVE_TIME, DONE, DT, MARKED, T, ScriptedRunTest, entry_line, env_with, heading,
                        python_zip, snapshot, use_utc, write_file)

use_utc()


class ReportToAFullDisk(ScriptedRunTest):
    def test_every_way_through_the_run_ends_with_101(self):
        python_zip(self.path("SAMPLE.ZIP"), [("A.TXT", b"aaa", DT), ("B.TXT", b"bb", DT)])
        write_file(self.path("A.TXT"), b"aaa", T)
        for args in ([], ["nothing"], ["sample", "/T"], ["sample"], ["sample", "/D", "/T"]):
            with self.subTest(args=args), open("/dev/full", "wb") as full:
                code, _ = self.run_korvan(*args, stdout=full)
                self.assertEqual(code, 101)


class ArchiveChangesBeforeItsTurn(ScriptedRunTest):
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


class EraseRefused(ScriptedRunTest):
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


class ArchiverKilledBySignal(ScriptedRunTest):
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


if __name__ == "__main__":
    unittest.main()
