"""Directory cleanup end to end: real archives from Info-ZIP zip and Python's
zipfile, files extracted by unzip and bsdtar, the report compared byte for
byte, and every file checked afterwards."""

import calendar
import os
import re
import shutil
import subprocess
import time
import unittest
import zipfile

from korvan_e2e import (DONE, KORVAN, TempDirTest, entry_line, heading, python_zip, run_on_terminal, snapshot,
                        tool_available, write_file)

os.environ["TZ"] = "UTC"
time.tzset()

ODD = calendar.timegm((2021, 3, 4, 5, 6, 7)) + 0.5   # an odd second with a fraction
EVEN = calendar.timegm((2020, 1, 2, 3, 4, 10))         # on the two-second grid

TRAILER_TEST = b"\r\nTest specified -- directory files not deleted\r\n"


def info_zip(archive, files, cwd):
    subprocess.run(["zip", "-q", "-X", archive] + files, cwd=cwd, check=True,
                   env=dict(os.environ, TZ="UTC"))


class FromRealArchivers(TempDirTest):
    """Files that came out of archives made by real archivers are deleted,
    whatever rounding the archiver applied to the odd second."""

    def make_source(self):
        src = self.path("src")
        os.makedirs(src)
        files = {"README.TXT": (b"read me\n", ODD), "DATA.BIN": (bytes(range(256)) * 40, EVEN),
                 "odd.txt": (b"lower-case host name\n", ODD + 2)}
        for name, (data, mtime) in files.items():
            write_file(os.path.join(src, name), data, mtime)
        return src, sorted(files)

    def test_every_archiver_and_extractor_pair(self):
        for archive_name in ("INFOZIP.ZIP", "PYTHON.ZIP"):
            for extractor in ("unzip", "bsdtar"):
                if not tool_available(extractor):
                    self.skipTest(extractor + " missing")
                with self.subTest(archive=archive_name, extractor=extractor):
                    shutil.rmtree(self.path("src"), True)
                    shutil.rmtree(self.path("work"), True)
                    src, names = self.make_source()
                    work = self.path("work")
                    os.makedirs(work)
                    if archive_name == "INFOZIP.ZIP":
                        info_zip(os.path.join(work, archive_name), names, src)
                    else:
                        with zipfile.ZipFile(os.path.join(work, archive_name), "w") as z:
                            for n in names:
                                z.write(os.path.join(src, n), n)
                    cmd = ["unzip", "-q", "-o", archive_name] if extractor == "unzip" else ["bsdtar", "-xf", archive_name]
                    subprocess.run(cmd, cwd=work, check=True)
                    archive_before = snapshot(work)[archive_name]
                    p = subprocess.run([KORVAN, archive_name[:-4].lower()], cwd=work, capture_output=True,
                                       start_new_session=True, timeout=60)
                    order = [i.filename for i in zipfile.ZipFile(os.path.join(work, archive_name)).infolist()]
                    expected = (b"\r\n" + heading(archive_name)
                                + b"".join(entry_line(n, " -- File deleted") for n in order)
                                + b"\r\n" + DONE[2:])
                    self.assertEqual(p.returncode, 0, p.stdout)
                    self.assertEqual(p.stdout, expected)
                    self.assertEqual(os.listdir(work), [archive_name], "every extracted file is gone")
                    self.assertEqual(snapshot(work)[archive_name], archive_before, "the archive is untouched")


class LinesAndOutcomes(TempDirTest):
    """Each kind of line, from a Python-made archive against prepared files."""

    def setUp(self):
        super().setUp()
        dt = (2022, 6, 7, 8, 9, 10)
        t = calendar.timegm(dt)
        python_zip(self.path("SAMPLE.ZIP"), [
            ("docs/README.TXT", b"same", dt),
            ("PROG.EXE", b"12345", dt),
            ("NOTES.DOC", b"gone", dt),
            ("CHART.DAT", b"chart", dt),
            ("LETTER12.TXT", b"twelve", dt),
            ("LONGFILENAME.TXT", b"long", dt),
        ])
        write_file(self.path("README.TXT"), b"same", t)
        write_file(self.path("PROG.EXE"), b"123456", t)          # size differs
        write_file(self.path("CHART.DAT"), b"chart", t + 4)      # time differs
        write_file(self.path("LETTER12.TXT"), b"twelve", t)
        write_file(self.path("LONGFILENAME"), b"long", t)        # what a cut name would name
        write_file(self.path("UNRELATED.TXT"), b"x", t)

    def test_default_deletes_only_full_matches(self):
        before = snapshot(self.dir)
        code, out = self.korvan("sample")
        self.assertEqual(code, 0)
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP")
                         + entry_line("README.TXT", " -- File deleted")
                         + entry_line("PROG.EXE", " -- File size differs", " -- file NOT deleted")
                         + entry_line("NOTES.DOC", " -- Matching file not found")
                         + entry_line("CHART.DAT", " -- File time differs", " -- file NOT deleted")
                         + entry_line("LETTER12.TXT", " -- File deleted")
                         + entry_line("LONGFILENAME", " -- Matching file not found")
                         + b"\r\n" + DONE[2:])
        after = snapshot(self.dir)
        self.assertEqual(sorted(set(before) - set(after)), ["LETTER12.TXT", "README.TXT"])
        for name in after:
            self.assertEqual(after[name], before[name], name)

    def test_force_deletes_differing_files_but_never_through_a_cut_name(self):
        code, out = self.korvan("sample", "/F")
        self.assertEqual(code, 0)
        self.assertIn(entry_line("PROG.EXE", " -- File size differs", " -- File deleted"), out)
        self.assertIn(entry_line("CHART.DAT", " -- File time differs", " -- File deleted"), out)
        self.assertIn(entry_line("LONGFILENAME", " -- Matching file not found"), out)
        self.assertEqual(sorted(os.listdir(self.dir)), ["LONGFILENAME", "SAMPLE.ZIP", "UNRELATED.TXT"])

    def test_test_mode_changes_nothing_whatever_else_is_given(self):
        for extra in ([], ["/F"], ["/V"], ["/V", "/F"]):
            with self.subTest(extra=extra):
                before = snapshot(self.dir)
                code, out = self.korvan("sample", "/T", *extra)
                self.assertEqual(code, 0)
                self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP")
                                 + entry_line("README.TXT", " -- File found, but NOT deleted from directory")
                                 + entry_line("PROG.EXE", " -- File size differs",
                                              " -- File found, but NOT deleted from directory")
                                 + entry_line("NOTES.DOC", " -- Matching file not found")
                                 + entry_line("CHART.DAT", " -- File time differs",
                                              " -- File found, but NOT deleted from directory")
                                 + entry_line("LETTER12.TXT", " -- File found, but NOT deleted from directory")
                                 + entry_line("LONGFILENAME", " -- Matching file not found")
                                 + TRAILER_TEST + b"\r\n" + DONE[2:])
                self.assertEqual(snapshot(self.dir), before)

    def test_heading_names_another_directory(self):
        os.makedirs(self.path("sub"))
        shutil.move(self.path("SAMPLE.ZIP"), self.path("sub", "SAMPLE.ZIP"))
        code, out = self.korvan("sub/sample", "/T")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith(b"\r\n" + heading("SAMPLE.ZIP", "SUB\\")), out)
        self.assertIn(entry_line("README.TXT", " -- Matching file not found"), out)

    def test_read_only_match_stops_with_runtime_error_5(self):
        os.chmod(self.path("README.TXT"), 0o444)
        before = snapshot(self.dir)
        code, out = self.korvan("sample")
        self.assertEqual(code, 5)
        self.assertRegex(out, re.compile(re.escape(b"\r\n" + heading("SAMPLE.ZIP") + b"README.TXT  ")
                                         + rb"Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n\Z"))
        self.assertEqual(snapshot(self.dir), before, "nothing else was touched")


class VerifyUnderTerminal(TempDirTest):
    """/V asks on the controlling terminal, one key without Enter."""

    def run_with_keys(self, args, keys):
        return run_on_terminal(self, args, [(None, key) for key in keys])

    def test_answers(self):
        dt = (2022, 6, 7, 8, 9, 10)
        t = calendar.timegm(dt)
        python_zip(self.path("V.ZIP"), [("A.TXT", b"a", dt), ("B.TXT", b"b", dt), ("C.TXT", b"c", dt),
                                        ("D.TXT", b"d", dt), ("E.TXT", b"e", dt)])
        for n in "ABCDE":
            write_file(self.path(n + ".TXT"), n.lower().encode(), t)
        write_file(self.path("E.TXT"), b"differs", t)
        code, out = self.run_with_keys(["v", "/V"], [b"y", b"n", b"Y", b"\r", b"y"])
        ask = " -- Delete file?  (Y or N) "
        self.assertEqual(code, 0)
        self.assertEqual(out, b"\r\n" + heading("V.ZIP")
                         + entry_line("A.TXT", ask, " -- File deleted")
                         + entry_line("B.TXT", ask)
                         + entry_line("C.TXT", ask, " -- File deleted")
                         + entry_line("D.TXT", ask)
                         + entry_line("E.TXT", " -- File size differs", ask, " -- File deleted")
                         + b"\r\n" + DONE[2:])
        self.assertEqual(sorted(os.listdir(self.dir)), ["B.TXT", "D.TXT", "V.ZIP"])

    def test_without_terminal_every_answer_is_no(self):
        dt = (2022, 6, 7, 8, 9, 10)
        python_zip(self.path("V.ZIP"), [("A.TXT", b"a", dt)])
        write_file(self.path("A.TXT"), b"a", calendar.timegm(dt))
        code, out = self.korvan("v", "/V")
        self.assertEqual(code, 0)
        self.assertIn(entry_line("A.TXT", " -- Delete file?  (Y or N) "), out)
        self.assertTrue(os.path.exists(self.path("A.TXT")))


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


if __name__ == "__main__":
    unittest.main()
