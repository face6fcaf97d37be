"""The program as a whole: usage screen, fatal message, exit codes, a report
that cannot be written."""

import os
import subprocess
import unittest

from korvan_e2e import KORVAN, TempDirTest, run_korvan

USAGE = (
    b"KORVAN 1.0 -- ZIP archive cleanup\r\n"
    b"\r\n"
    b"KORVAN is used to clean up a directory by deleting the files that came\r\n"
    b"out of archive (.ZIP) files, OR (2) clean up an ZIP file by deleting files\r\n"
    b"in the ZIP file that exist in a directory.\r\n"
    b"\r\n"
    b"USAGE:     KORVAN [zip_file_template]{.ZIP}  {/options}\r\n"
    b"\r\n"
    b"Options must be listed singly, each one prefixed by the slash (\"/\")\r\n"
    b"character AND spaced apart.  The options can be used in any combination.\r\n"
    b"\r\n"
    b"V :  Verify deletion by asking (yes/no) before deleting each file.\r\n"
    b"F :  Force delete on matching filename even if there is a mismatch in\r\n"
    b"     creation date, time, or file size.\r\n"
    b"T :  Test -- no deletions at all, just report what would be deleted. \r\n"
    b"D :  Deletes FROM THE ZIP FILE, NOT THE DIRECTORY.\r\n"
    b"\r\n"
)


class UsageScreen(TempDirTest):
    def test_no_argument_and_every_help_form(self):
        for args in ([], ["?"], ["/?"], ["/?", "/d"]):
            with self.subTest(args=args):
                code, out = self.korvan(*args)
                self.assertEqual(code, 0)
                self.assertEqual(out, USAGE)
        for args in (["-h"], ["--help"]):
            with self.subTest(args=args):
                code, out = self.korvan(*args)
                self.assertEqual(code, 0)
                self.assertTrue(out.startswith(USAGE + b"ON THIS SYSTEM\r\n"), out)

    def test_help_only_as_first_argument(self):
        code, out = self.korvan("nothing-here", "/?")
        self.assertEqual(code, 1)
        self.assertEqual(out, b"\a\r\nNo file found matching file specification\r\n\r\n")


class Ends(TempDirTest):
    def test_no_match_is_fatal_with_bell_and_exit_code_1(self):
        code, out = self.korvan("*.zip")
        self.assertEqual((code, out), (1, b"\a\r\nNo file found matching file specification\r\n\r\n"))

    def test_report_to_full_disk_stops_with_101(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([KORVAN, "/?"], stdout=full, stderr=subprocess.PIPE, timeout=30)
        self.assertEqual(p.returncode, 101)

    def test_report_to_a_closed_pipe_is_a_failed_write(self):
        r, w = os.pipe()
        os.close(r)
        p = subprocess.run([KORVAN, "/?"], stdout=w, stderr=subprocess.PIPE, timeout=30)
        os.close(w)
        self.assertEqual(p.returncode, 101)

    def test_report_redirected_to_a_file_is_whole(self):
        out_path = self.path("report.txt")
        with open(out_path, "wb") as f:
            p = subprocess.run([KORVAN, "missing"], cwd=self.dir, stdout=f, timeout=30)
        self.assertEqual(p.returncode, 1)
        with open(out_path, "rb") as f:
            self.assertEqual(f.read(), b"\a\r\nNo file found matching file specification\r\n\r\n")


if __name__ == "__main__":
    unittest.main()
