"""Long-name mode's erase with the real binaries: a file that changed after
its comparison, or that the host refuses to erase, stays with a line that
says so, the run goes on, and it ends with exit code 1, as DOS mode ends."""

import json
import os
import subprocess
import tarfile
import unittest
import warnings
import zipfile

from korvan_e2e import (DONE, KORVAN, T, TempDirTest, dated_zip, entry_line, heading, lf, run_on_terminal, use_utc,
                        write_file)

use_utc()

ASK = " -- Delete file?  (Y or N) "


def make_zip(path, members):
    dated_zip(path, members, zipfile.ZIP_STORED)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run(directory, args):
    env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
    env["TZ"] = "UTC"
    p = subprocess.run([KORVAN] + args, cwd=directory, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60, start_new_session=True)
    return p.returncode, p.stdout


def assert_one_kept(test, options, kept, text):
    """`korvan -l OPTIONS a.zip` keeps the file kept, with that text on its
    line, deletes free.txt and ends with exit code 1."""
    code, out = run(test.dir, ["-l"] + options + ["a.zip"])
    test.assertEqual(out, lf(b"\r\n" + heading("a.zip") + entry_line(kept, text)
                             + entry_line("free.txt", " -- File deleted") + DONE))
    test.assertEqual(code, 1)
    test.assertTrue(os.path.exists(test.path(kept)))
    test.assertFalse(os.path.exists(test.path("free.txt")))


class AFileChangedBeforeItsErase(TempDirTest):
    def test_exit_code_1_in_both_modes(self):
        # (mode options, archive, entry name)
        for options, archive, name in [(["-l", "-v"], "a.zip", "a-long-name.txt"), (["/V"], "A.ZIP", "A.TXT")]:
            with self.subTest(options=options):
                make_zip(self.path(archive), [(name, b"the entry\n")])
                write_file(self.path(name), b"the entry\n", T)

                def rewrite():
                    write_file(self.path(name), b"the entry\n", T + 60)

                args = options + [archive] if options[0] == "-l" else ["A"] + options
                code, out = run_on_terminal(self, args, [(rewrite, b"y")])
                expected = b"\r\n" + heading(archive) + entry_line(name, ASK, " -- File changed -- file NOT deleted") + DONE
                self.assertEqual(out, lf(expected) if options[0] == "-l" else expected)
                self.assertEqual(code, 1)
                self.assertTrue(os.path.exists(self.path(name)))
                os.remove(self.path(name))
                os.remove(self.path(archive))


class AFileTheHostRefusesToErase(TempDirTest):
    def setUp(self):
        super().setUp()
        write_file(self.path("probe"), b"")
        if subprocess.run(["chattr", "+i", self.path("probe")], capture_output=True).returncode != 0:
            self.skipTest("no immutable files here")
        subprocess.run(["chattr", "-i", self.path("probe")], check=True)
        os.remove(self.path("probe"))

    def test_an_immutable_file_has_its_line_and_the_run_goes_on(self):
        make_zip(self.path("a.zip"), [("locked.txt", b"locked\n"), ("free.txt", b"free\n")])
        write_file(self.path("locked.txt"), b"locked\n", T)
        write_file(self.path("free.txt"), b"free\n", T)
        subprocess.run(["chattr", "+i", self.path("locked.txt")], check=True)
        self.addCleanup(subprocess.run, ["chattr", "-i", self.path("locked.txt")])
        for options in [[], ["--crc"]]:
            with self.subTest(options=options):
                write_file(self.path("free.txt"), b"free\n", T)
                assert_one_kept(self, options, "locked.txt", " -- File cannot be deleted -- file NOT deleted")


class FilesLongNameModeKeeps(TempDirTest):
    def test_a_read_only_file_is_refused_as_dos_mode_refuses_it(self):
        make_zip(self.path("a.zip"), [("kept.txt", b"kept\n"), ("free.txt", b"free\n")])
        for options in [[], ["-f"], ["--crc"]]:
            with self.subTest(options=options):
                write_file(self.path("kept.txt"), b"kept\n", T)
                os.chmod(self.path("kept.txt"), 0o444)
                write_file(self.path("free.txt"), b"free\n", T)
                assert_one_kept(self, options, "kept.txt", " -- File is read-only -- file NOT deleted")
                os.chmod(self.path("kept.txt"), 0o644)

    def test_the_test_run_lists_a_read_only_file_as_kept(self):
        make_zip(self.path("a.zip"), [("kept.txt", b"kept\n"), ("free.txt", b"free\n")])
        write_file(self.path("kept.txt"), b"kept\n", T)
        os.chmod(self.path("kept.txt"), 0o444)
        write_file(self.path("free.txt"), b"free\n", T)
        code, out = run(self.dir, ["-l", "-t", "a.zip"])
        self.assertEqual(out, lf(b"\r\n" + heading("a.zip")
                                 + entry_line("kept.txt", " -- File is read-only -- file NOT deleted")
                                 + entry_line("free.txt", " -- File found, but NOT deleted from directory")
                                 + b"\r\nTest specified -- directory files not deleted\r\n" + DONE))
        self.assertEqual(code, 0)
        self.assertTrue(os.path.exists(self.path("free.txt")))

    def test_an_archive_the_run_still_reads_is_no_file_of_an_earlier_one(self):
        # zip's b.zip of two files, and zip's a.zip that holds b.zip.
        src = self.path("src")
        write_file(os.path.join(src, "inner-one.txt"), b"one\n", T)
        write_file(os.path.join(src, "inner-two.txt"), b"two\n", T)
        subprocess.run(["zip", "-q", "-X", "b.zip", "inner-one.txt", "inner-two.txt"], cwd=src, check=True)
        os.utime(os.path.join(src, "b.zip"), (T, T))
        subprocess.run(["zip", "-q", "-X", "a.zip", "b.zip"], cwd=src, check=True)
        for name in ("a.zip", "b.zip", "inner-one.txt", "inner-two.txt"):
            os.rename(os.path.join(src, name), self.path(name))
        os.rmdir(src)
        b_before = read(self.path("b.zip"))
        for options, b_line in [(["-t"], " -- File found, but NOT deleted from directory"),
                                ([], " -- File deleted")]:
            with self.subTest(options=options):
                code, out = run(self.dir, ["-l"] + options + ["*.zip"])
                self.assertEqual(out, lf(b"\r\n" + heading("a.zip")
                                 + entry_line("b.zip", " -- ZIP file still to be read -- file NOT deleted")
                                 + (b"\r\nTest specified -- directory files not deleted\r\n" if options else b"")
                                 + b"\r\n\r\n" + heading("b.zip") + entry_line("inner-one.txt", b_line)
                                 + entry_line("inner-two.txt", b_line)
                                 + (b"\r\nTest specified -- directory files not deleted\r\n" if options else b"")
                                 + DONE))
                self.assertEqual(code, 0)
                self.assertEqual(read(self.path("b.zip")), b_before)
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.zip", "b.zip"])


class TheTestRunListsWhatTheRealRunDoes(TempDirTest):
    """Two entries of one name (Python's zipfile writes them, with a
    warning): the real run acts on the file once, and -t says so. Under -d
    neither entry is marked: the archiver's list names entries, and a name
    that stands for two removes neither (before, both runs said the first
    was marked, and the archiver then refused the whole list)."""

    def test_repeated_names(self):
        # (options, the line of the first entry in the real run, of the second, under -t the first)
        shared = " -- Another entry has this name -- file NOT deleted"
        cases = [
            ([], " -- File deleted", " -- Matching file not found", " -- File found, but NOT deleted from directory"),
            (["-d"], shared, shared, shared),
        ]
        for options, first, second, listed in cases:
            with self.subTest(options=options):
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    make_zip(self.path("a.zip"), [("twice.txt", b"same\n"), ("twice.txt", b"same\n"),
                                                  ("other.txt", b"other\n")])
                for test in (True, False):
                    write_file(self.path("twice.txt"), b"same\n", T)
                    code, out = run(self.dir, ["-l"] + options + (["-t"] if test else []) + ["a.zip"])
                    rows = (entry_line("twice.txt", listed if test else first)
                            + entry_line("twice.txt", second) + entry_line("other.txt", " -- Matching file not found"))
                    self.assertTrue(out.startswith(lf(b"\r\n" + heading("a.zip") + rows)), (test, out))
                    self.assertEqual(code, 0)

    def test_under_d_the_other_entries_go_and_both_of_one_name_stay(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            make_zip(self.path("a.zip"), [("twice.txt", b"same\n"), ("twice.txt", b"same\n"),
                                          ("other.txt", b"other\n"), ("kept.txt", b"kept\n")])
        write_file(self.path("twice.txt"), b"same\n", T)
        write_file(self.path("other.txt"), b"other\n", T)
        shared = " -- Another entry has this name -- file NOT deleted"
        # The records give the reason of a file that may not stand for the entry.
        code, out = run(self.dir, ["-l", "-d", "-t", "--json", "a.zip"])
        records = [json.loads(l) for l in out.splitlines()]
        self.assertEqual([(r["entry"], r["reason"]) for r in records if r["type"] == "entry"],
                         [("twice.txt", "protected"), ("twice.txt", "protected"), ("other.txt", "test"),
                          ("kept.txt", "not_found")])
        for test, other in [(True, " -- File found, but NOT deleted from ZIP file"),
                            (False, " -- File marked for deletion")]:
            with self.subTest(test=test):
                code, out = run(self.dir, ["-l", "-d"] + (["-t"] if test else []) + ["a.zip"])
                rows = (entry_line("twice.txt", shared) + entry_line("twice.txt", shared)
                        + entry_line("other.txt", other) + entry_line("kept.txt", " -- Matching file not found"))
                self.assertTrue(out.startswith(lf(b"\r\n" + heading("a.zip") + rows)), out)
                self.assertEqual(code, 0)
        self.assertIn(b"a.zip        -- ZIPing  done.\n", out)
        with zipfile.ZipFile(self.path("a.zip")) as z:
            self.assertEqual(z.namelist(), ["twice.txt", "twice.txt", "kept.txt"])
            self.assertIsNone(z.testzip())
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.zip", "other.txt", "twice.txt"])


class VerifyInLongNameMode(TempDirTest):
    def test_directories_are_asked_for_only_when_empty(self):
        # full/ keeps a file of the user's; empty/ is emptied by the run.
        make_zip(self.path("a.zip"), [("full/kept.txt", b"kept\n"), ("empty/gone.txt", b"gone\n")])
        write_file(self.path("full", "kept.txt"), b"kept\n", T)
        write_file(self.path("full", "mine.txt"), b"the user's\n", T)
        write_file(self.path("empty", "gone.txt"), b"gone\n", T)
        # kept.txt: an unknown key, then no, to the one question; gone.txt:
        # yes; empty/: no.
        code, out = run_on_terminal(self, ["-l", "-v", "a.zip"], [(None, b"?n"), (None, b"y"), (None, b"n")])
        self.assertEqual(out, lf(b"\r\n" + heading("a.zip")
                                 + entry_line("full/kept.txt", ASK, " -- file NOT deleted")
                                 + entry_line("empty/gone.txt", ASK, " -- File deleted")
                                 + entry_line("empty", " -- Remove directory?  (Y or N) ", " -- Directory NOT removed")
                                 + entry_line("full", " -- Directory not empty")
                                 + DONE))
        self.assertEqual(code, 0)
        self.assertTrue(os.path.isdir(self.path("empty")))
        self.assertTrue(os.path.exists(self.path("full", "kept.txt")))

    def test_an_empty_archive_says_so(self):
        make_zip(self.path("a.zip"), [])
        code, out = run(self.dir, ["-l", "a.zip"])
        self.assertEqual(out, lf(b"\r\n" + heading("a.zip") + b"ZIP file has no entries\r\n" + DONE))
        self.assertEqual(code, 0)

    def test_an_empty_archive_of_another_format_says_so(self):
        # Before, such an archive had neither a heading nor a line.
        subprocess.run(["tar", "-cf", "e.tar", "-T", "/dev/null"], cwd=self.dir, check=True)
        tarfile.open(self.path("e.tar.gz"), "w:gz").close()
        names = ["e.tar", "e.tar.gz"]
        if subprocess.run(["which", "cpio"], capture_output=True).returncode == 0:
            with open(self.path("e.cpio"), "wb") as f:
                subprocess.run(["cpio", "-o", "--quiet"], cwd=self.dir, input=b"", stdout=f, check=True)
            names.append("e.cpio")
        for name in names:
            with self.subTest(archive=name):
                code, out = run(self.dir, ["-l", name])
                self.assertEqual(out, lf(b"\r\n" + heading(name) + b"Archive has no entries\r\n" + DONE))
                self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
