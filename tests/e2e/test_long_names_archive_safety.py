"""Long-name /D with the real binaries, where it must not lose an entry: an
archive replaced while korvan compares, a response file that is already
there, two entries that one file on disk would vouch for, and a program of
the archiver's name in the current directory."""

import io
import json
import os
import shutil
import stat
import subprocess
import unittest
import zipfile

from korvan_e2e import (ARCHIVE_TIME, DONE_LF, KORVAN, KORVAN_COMMAND, T, TempDirTest, dated_zip, heading_lf,
                        run_on_terminal, tree, use_utc, write_file)

use_utc()

ASK = " -- Delete file?  (Y or N) "
MARKED = " -- File marked for deletion"
FOUND = " -- Matching file not found"


def line(name, *texts):
    return name.encode().ljust(12) + "".join(texts).encode() + b"\n"


def zip_bytes(members):
    """An archive of (name, bytes), each entry dated DT."""
    buffer = io.BytesIO()
    dated_zip(buffer, members)
    return buffer.getvalue()


def assert_unchanged_but_the_archive(test, before, why):
    """The test's directory is as tree() found it before, but for A.zip."""
    after = tree(test.dir)
    del before["A.zip"], after["A.zip"]
    test.assertEqual(after, before, why)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def names(path):
    with zipfile.ZipFile(path) as z:
        return z.namelist()


def korvan_env(**extra):
    env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
    env["TZ"] = "UTC"
    env.update(extra)
    return env


class LongNameDTest(TempDirTest):
    MEMBERS = [("sub/x.txt", b"x in sub\n"), ("a-long-top-level-name.txt", b"top\n"), ("gone.txt", b"only here\n")]

    def make_archive(self, members=None, name="A.zip"):
        path = self.path(name)
        write_file(path, zip_bytes(members or self.MEMBERS), ARCHIVE_TIME)
        return path

    def extract(self, members):
        for name, data in members:
            write_file(self.path(name), data, T)

    def run_d(self, *args, env=None):
        p = subprocess.run([KORVAN, "-l", "-d"] + list(args), cwd=self.dir, env=env or korvan_env(),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120, start_new_session=True)
        return p.returncode, p.stdout


class ReplacedWhileComparing(LongNameDTest):
    """korvan waits at a -v question; before the last answer the archive is
    replaced by rename, as a download or a copy would replace it."""

    def swap_in(self, new_bytes):
        def swap():
            write_file(self.path("NEW.TMP"), new_bytes, ARCHIVE_TIME)
            os.rename(self.path("NEW.TMP"), self.path("A.zip"))
        return swap

    def test_replaced_before_the_whole_delete(self):
        present = self.MEMBERS[:2]
        self.make_archive(present)
        self.extract(present)
        # The newcomer holds an entry that is nowhere on disk.
        newcomer = zip_bytes(present + [("only.txt", b"the only copy\n")])
        before = tree(self.dir)
        code, out = run_on_terminal(self, ["-l", "-d", "-v", "A.zip"], [(None, b"y"), (self.swap_in(newcomer), b"y")])
        self.assertEqual(out, b"\n" + heading_lf("A.zip") + line("sub/x.txt", ASK, " -- marked")
                         + line("a-long-top-level-name.txt", ASK, " -- marked")
                         + b"\nAll files in ZIP file match -- ZIP file has changed, NOT deleted\n" + DONE_LF)
        self.assertEqual(code, 1)
        self.assertEqual(read(self.path("A.zip")), newcomer)
        assert_unchanged_but_the_archive(self, before, "no file is touched")

    def test_replaced_before_the_archiver_runs(self):
        self.make_archive()
        self.extract(self.MEMBERS[:2])
        newcomer = zip_bytes([("sub/x.txt", b"a newer x\n"), ("a-long-top-level-name.txt", b"a newer top\n")])
        before = tree(self.dir)
        code, out = run_on_terminal(self, ["-l", "-d", "-v", "A.zip"], [(None, b"y"), (self.swap_in(newcomer), b"y")])
        self.assertEqual(out, b"\n" + heading_lf("A.zip") + line("sub/x.txt", ASK, " -- marked")
                         + line("a-long-top-level-name.txt", ASK, " -- marked") + line("gone.txt", FOUND)
                         + b"\n" + line("A.zip", " -- ZIPing  -- ZIP file has changed, not cleaned") + DONE_LF)
        self.assertEqual(code, 1)
        self.assertEqual(read(self.path("A.zip")), newcomer)
        self.assertEqual(os.stat(self.path("A.zip")).st_mtime, ARCHIVE_TIME, "not even its time is set")
        assert_unchanged_but_the_archive(self, before, "no file is touched, and no list is left")


    def test_replaced_after_korvan_checked_it_the_archiver_refuses(self):
        # The interpreter is a wrapper that replaces the archive, as a late
        # rename would, and then runs the real one: the archiver is told
        # what korvan read, and finds another file.
        self.make_archive()
        self.extract(self.MEMBERS[:2])
        newcomer = zip_bytes([("sub/x.txt", b"a newer x\n"), ("keep.txt", b"only here\n")])
        write_file(self.path("NEW.TMP"), newcomer, ARCHIVE_TIME)
        wrapper = self.dir + "-interpreter"
        self.addCleanup(lambda: os.path.exists(wrapper) and os.remove(wrapper))
        write_file(wrapper, ("#!/bin/sh\nmv '%s' '%s'\nexec '%s' \"$@\"\n"
                             % (self.path("NEW.TMP"), self.path("A.zip"), KORVAN_COMMAND)).encode())
        os.chmod(wrapper, stat.S_IRWXU)
        before = tree(self.dir)
        del before["NEW.TMP"]
        code, out = self.run_d("A.zip", env=korvan_env(COMSPEC=wrapper))
        self.assertEqual(out, b"\n" + heading_lf("A.zip") + line("sub/x.txt", MARKED)
                         + line("a-long-top-level-name.txt", MARKED) + line("gone.txt", FOUND)
                         + b"\n" + line("A.zip", " -- ZIPing ") + DONE_LF)
        self.assertEqual(code, 1)
        self.assertEqual(read(self.path("A.zip")), newcomer, "the newcomer is not rewritten")
        self.assertEqual(os.stat(self.path("A.zip")).st_mtime, ARCHIVE_TIME)
        assert_unchanged_but_the_archive(self, before, "no file is touched, and no list or new file is left")


class AResponseFileAlreadyThere(LongNameDTest):
    def test_left_alone_in_any_case_and_the_archive_unchanged(self):
        for name in ("ZipFile.Rsp", "ZIPFILE.RSP", "zipfile.rsp"):
            with self.subTest(name=name):
                shutil.rmtree(self.dir)
                os.makedirs(self.dir)
                self.make_archive()
                self.extract(self.MEMBERS[:2])
                write_file(self.path(name), b"gone.txt\r\nsub/x.txt\r\n", T)
                before = tree(self.dir)
                code, out = self.run_d("A.zip")
                self.assertEqual(out, b"\n" + heading_lf("A.zip") + line("sub/x.txt", MARKED)
                                 + line("a-long-top-level-name.txt", MARKED) + line("gone.txt", FOUND)
                                 + b"\n" + line("A.zip", " -- ZIPing  -- ZipFile.Rsp exists, ZIP file not changed")
                                 + DONE_LF)
                self.assertEqual(code, 1)
                self.assertEqual(tree(self.dir), before, "the archive, the list and every file are untouched")

    def test_the_next_archive_is_still_cleaned(self):
        os.makedirs(self.path("one"))
        os.makedirs(self.path("two"))
        write_file(self.path("one", "A.zip"), zip_bytes(self.MEMBERS), ARCHIVE_TIME)
        write_file(self.path("two", "B.zip"), zip_bytes(self.MEMBERS), ARCHIVE_TIME)
        write_file(self.path("one", "zipfile.RSP"), b"mine\n", T)
        for d in ("one", "two"):
            write_file(self.path(d, "sub", "x.txt"), b"x in sub\n", T)
        one_before = tree(self.path("one"))
        code, out = self.run_d("one/A.zip", "two/B.zip")
        rows = line("sub/x.txt", MARKED) + line("a-long-top-level-name.txt", FOUND) + line("gone.txt", FOUND)
        self.assertEqual(out, b"\n" + heading_lf("A.zip", "one/") + rows
                         + b"\n" + line("A.zip", " -- ZIPing  -- ZipFile.Rsp exists, ZIP file not changed")
                         + b"\n\n" + heading_lf("B.zip", "two/") + rows
                         + b"\n" + line("B.zip", " -- ZIPing  done.") + DONE_LF)
        self.assertEqual(code, 1)
        self.assertEqual(tree(self.path("one")), one_before)
        self.assertEqual(names(self.path("two", "B.zip")), ["a-long-top-level-name.txt", "gone.txt"])
        self.assertEqual(sorted(os.listdir(self.path("two"))), ["B.zip", "sub"])


class OneFileForTwoEntries(LongNameDTest):
    def test_a_hard_link_vouches_for_one_entry_only(self):
        cases = {
            # Another entry stays unmatched: the archiver runs.
            "some marked": [("d1/same.txt", b"same\n"), ("d2/same.txt", b"same\n"), ("gone.txt", b"only here\n")],
            # Every entry would be marked through one file: no whole delete.
            "all marked": [("d1/same.txt", b"same\n"), ("d2/same.txt", b"same\n")],
        }
        for what, members in cases.items():
            with self.subTest(what):
                shutil.rmtree(self.dir)
                os.makedirs(self.dir)
                self.make_archive(members)
                write_file(self.path("d1", "same.txt"), b"same\n", T)
                os.makedirs(self.path("d2"))
                os.link(self.path("d1", "same.txt"), self.path("d2", "same.txt"))
                with zipfile.ZipFile(self.path("A.zip")) as z:
                    kept = {n: z.read(n) for n in z.namelist() if n != "d1/same.txt"}
                before = tree(self.dir)
                code, out = self.run_d("A.zip")
                rows = line("d1/same.txt", MARKED) + line("d2/same.txt", " -- file NOT deleted")
                if what == "some marked":
                    rows += line("gone.txt", FOUND)
                self.assertEqual(out, b"\n" + heading_lf("A.zip") + rows
                                 + b"\n" + line("A.zip", " -- ZIPing  done.") + DONE_LF)
                self.assertEqual(code, 0)
                with zipfile.ZipFile(self.path("A.zip")) as z:
                    self.assertEqual({n: z.read(n) for n in z.namelist()}, kept)
                assert_unchanged_but_the_archive(self, before, "/D deletes no file")
                self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))

    def test_a_symbolic_link_at_the_final_name_is_not_found(self):
        members = [("same.txt", b"same\n"), ("sub/also.txt", b"same\n")]
        self.make_archive(members)
        write_file(self.path("same.txt"), b"same\n", T)
        os.makedirs(self.path("sub"))
        os.symlink("../same.txt", self.path("sub", "also.txt"))
        before = tree(self.dir)
        code, out = self.run_d("A.zip")
        self.assertEqual(out, b"\n" + heading_lf("A.zip") + line("same.txt", MARKED) + line("sub/also.txt", FOUND)
                         + b"\n" + line("A.zip", " -- ZIPing  done.") + DONE_LF)
        self.assertEqual(code, 0)
        self.assertEqual(names(self.path("A.zip")), ["sub/also.txt"])
        assert_unchanged_but_the_archive(self, before, "the link and its target stay")


class AfterTheArchiver(LongNameDTest):
    """The interpreter is a wrapper that acts around the real one, as another
    program might while the archiver runs: the list is erased only while it
    is the one korvan wrote, and the archive gets its time back whenever it
    was the file read when the archiver was to run, whatever the archiver's
    outcome."""

    def wrapper(self, script):
        path = self.dir + "-interpreter"
        self.addCleanup(lambda: os.path.exists(path) and os.remove(path))
        write_file(path, ("#!/bin/sh\n" + script).encode())
        os.chmod(path, stat.S_IRWXU)
        return path

    def test_a_list_replaced_while_the_archiver_runs_is_not_erased(self):
        self.make_archive()
        self.extract(self.MEMBERS[:2])
        wrapper = self.wrapper("'%s' \"$@\"\nrc=$?\nprintf 'mine\\n' > '%s'\nmv '%s' '%s'\nexit $rc\n"
                               % (KORVAN_COMMAND, self.path("MINE.TMP"), self.path("MINE.TMP"),
                                  self.path("ZipFile.Rsp")))
        code, out = self.run_d("A.zip", env=korvan_env(COMSPEC=wrapper))
        self.assertEqual(out, b"\n" + heading_lf("A.zip") + line("sub/x.txt", MARKED)
                         + line("a-long-top-level-name.txt", MARKED) + line("gone.txt", FOUND)
                         + b"\n" + line("A.zip", " -- ZIPing  done.") + DONE_LF)
        self.assertEqual(code, 1, "the list written is not the one there now")
        self.assertEqual(read(self.path("ZipFile.Rsp")), b"mine\n", "the file put in its place stays")
        self.assertEqual(names(self.path("A.zip")), ["gone.txt"])
        self.assertEqual(os.stat(self.path("A.zip")).st_mtime, ARCHIVE_TIME)

    def test_the_time_comes_back_also_when_the_archiver_fails(self):
        self.make_archive()
        self.extract(self.MEMBERS[:2])
        before = read(self.path("A.zip"))
        # The archiver touches the archive and fails.
        wrapper = self.wrapper("touch '%s'\nexit 3\n" % self.path("A.zip"))
        code, out = self.run_d("A.zip", env=korvan_env(COMSPEC=wrapper))
        self.assertEqual(out, b"\n" + heading_lf("A.zip") + line("sub/x.txt", MARKED)
                         + line("a-long-top-level-name.txt", MARKED) + line("gone.txt", FOUND)
                         + b"\n" + line("A.zip", " -- ZIPing ") + DONE_LF)
        self.assertEqual(code, 1)
        self.assertEqual(read(self.path("A.zip")), before)
        self.assertEqual(os.stat(self.path("A.zip")).st_mtime, ARCHIVE_TIME, "the archive's time is given back")
        self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")), "the list written is erased")


class TrueReasons(LongNameDTest):
    """Each cleanup that does not happen says why."""

    def test_a_command_line_the_interpreter_cannot_take_is_not_run(self):
        # "Pkzip -d -w NAME @ZipFile.Rsp >NUL" is 30 bytes and the name; the
        # runner hands the interpreter "/C " and the command, at most 255.
        for length in (252, 253, 255, 256):
            with self.subTest(command=length):
                shutil.rmtree(self.dir)
                os.makedirs(self.dir)
                name = "a" * (length - 30 - 4) + ".zip"
                self.make_archive(name=name)
                self.extract(self.MEMBERS[:2])
                before = read(self.path(name))
                code, out = self.run_d(name)
                runs = length + 3 <= 255
                self.assertEqual(out, b"\n" + heading_lf(name) + line("sub/x.txt", MARKED)
                                 + line("a-long-top-level-name.txt", MARKED) + line("gone.txt", FOUND) + b"\n"
                                 + line(name, " -- ZIPing ", " done." if runs else " -- Command line too long, not run")
                                 + DONE_LF)
                self.assertEqual(code, 0 if runs else 1)
                if runs:
                    self.assertEqual(names(self.path(name)), ["gone.txt"])
                else:
                    self.assertEqual(read(self.path(name)), before)
                self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))

    def test_a_directory_that_takes_no_new_file(self):
        os.makedirs(self.path("d"))
        self.make_archive(name="d/A.zip")
        for name, data in self.MEMBERS[:2]:
            write_file(self.path("d", name), data, T)
        if subprocess.run(["chattr", "+i", self.path("d")], capture_output=True).returncode != 0:
            self.skipTest("no immutable directories here")
        self.addCleanup(subprocess.run, ["chattr", "-i", self.path("d")])
        before = tree(self.dir)
        code, out = self.run_d("d/A.zip")
        self.assertEqual(out, b"\n" + heading_lf("A.zip", "d/") + line("sub/x.txt", MARKED)
                         + line("a-long-top-level-name.txt", MARKED) + line("gone.txt", FOUND) + b"\n"
                         + line("A.zip", " -- ZIPing  -- ZipFile.Rsp cannot be created, ZIP file not changed")
                         + DONE_LF)
        self.assertEqual(code, 1)
        self.assertEqual(tree(self.dir), before)

    def test_an_archive_reached_through_a_symbolic_link(self):
        os.makedirs(self.path("real"))
        write_file(self.path("real", "R.zip"), zip_bytes(self.MEMBERS[:2]), ARCHIVE_TIME)
        os.symlink("real/R.zip", self.path("L.zip"))
        self.extract(self.MEMBERS[:2])
        before = tree(self.dir)
        code, out = self.run_d("L.zip")
        self.assertEqual(out, b"\n" + heading_lf("L.zip") + line("sub/x.txt", MARKED)
                         + line("a-long-top-level-name.txt", MARKED)
                         + b"\nAll files in ZIP file match -- ZIP file is a symbolic link, NOT deleted\n" + DONE_LF)
        self.assertEqual(code, 1)
        self.assertEqual(tree(self.dir), before, "neither the link nor the file it leads to is deleted")


class DirectoryEntriesKeepNoHusk(LongNameDTest):
    """zip -r writes an entry for each directory: when every file entry is
    marked, those alone do not keep the archive, which is deleted whole."""

    FILES = [("docs/guide/intro.txt", b"intro\n"), ("docs/readme.txt", b"read me\n"), ("src/main.c", b"int main;\n")]

    def zip_tree(self):
        src = self.path("src-tree")
        for name, data in self.FILES:
            write_file(os.path.join(src, name), data, T)
        subprocess.run(["zip", "-q", "-r", "-X", "../A.zip", "docs", "src"], cwd=src, check=True)
        shutil.rmtree(src)
        with zipfile.ZipFile(self.path("A.zip")) as z:
            return z.namelist()

    def test_every_file_there_deletes_the_archive(self):
        entries = self.zip_tree()
        self.assertIn("docs/guide/", entries)
        self.extract(self.FILES)
        before = tree(self.dir)
        code, out = self.run_d("A.zip")
        rows = b"".join(line(n, MARKED) for n in entries if not n.endswith("/"))
        self.assertEqual(out, b"\n" + heading_lf("A.zip") + rows
                         + b"\nAll files in ZIP file match -- ZIP file is deleted\n" + DONE_LF)
        self.assertEqual(code, 0)
        del before["A.zip"]
        self.assertEqual(tree(self.dir), before, "every file and directory stays")

    def test_a_file_missing_keeps_the_archive_with_its_directories(self):
        self.zip_tree()
        self.extract(self.FILES[1:])
        code, out = self.run_d("A.zip")
        self.assertTrue(out.endswith(line("A.zip", " -- ZIPing  done.") + DONE_LF), out)
        self.assertEqual(code, 0)
        self.assertEqual(names(self.path("A.zip")), ["docs/", "docs/guide/", "docs/guide/intro.txt", "src/"])


class TheTestRunSaysWhatTheRealRunWould(LongNameDTest):
    """-d -t changes nothing, and its closing line tells what the real run
    would do: delete the archive whole, take N entries out of it, or leave
    it; the real run after it does just that."""

    FOUND_LINE = " -- File found, but NOT deleted from ZIP file"

    def check(self, extracted, options, closing, why, after_real):
        """The test run's report and files, its JSON report's why (None:
        none), then the real run's outcome."""
        shutil.rmtree(self.dir)
        os.mkdir(self.dir)
        self.make_archive()
        self.extract(extracted)
        before = tree(self.dir)
        code, out = self.run_d("-t", *options, "A.zip")
        there = [name for name, _ in extracted]
        rows = b"".join(line(n, self.FOUND_LINE if n in there else FOUND) for n, _ in self.MEMBERS)
        self.assertEqual(out, b"\n" + heading_lf("A.zip") + rows + b"\n" + closing + DONE_LF)
        self.assertEqual(code, 0)
        self.assertEqual(tree(self.dir), before, "nothing changes under -t")
        # The JSON report's archive end carries the same words.
        code, out = self.run_d("-t", "--json", *options, "A.zip")
        archive = [r for r in map(json.loads, out.splitlines()) if r["type"] == "archive"]
        self.assertEqual(len(archive), 1)
        self.assertFalse(archive[0]["cleaned"])
        self.assertTrue(archive[0]["processed_in_full"])
        self.assertEqual(archive[0].get("why"), why)
        code, out = self.run_d(*options, "A.zip")
        self.assertEqual(code, 0, out)
        after_real(self)

    def test_every_file_there(self):
        for options, words in [([], "ZIP file would be deleted"), (["--trash"], "ZIP file would be moved to trash")]:
            with self.subTest(options=options):
                closing = "All files in ZIP file match -- Test specified: " + words
                self.check(self.MEMBERS, options, closing.encode() + b"\n", closing,
                           lambda t: t.assertFalse(os.path.exists(t.path("A.zip"))))

    def test_some_files_there(self):
        for extracted, count in [(self.MEMBERS[:2], "2 entries"), (self.MEMBERS[2:], "1 entry")]:
            with self.subTest(count=count):
                left = [n for n, _ in self.MEMBERS if n not in [m for m, _ in extracted]]
                words = "Test specified: " + count + " would leave the ZIP file, ZIP file not changed"
                self.check(extracted, [], line("A.zip", " -- ", words), words,
                           lambda t: t.assertEqual(names(t.path("A.zip")), left))

    def test_no_file_there(self):
        original = zip_bytes(self.MEMBERS)
        self.check([], [], b"Test specified -- ZIP file not changed\n", None,
                   lambda t: t.assertEqual(read(t.path("A.zip")), original))

    def test_under_verify_each_would_be_asked(self):
        self.make_archive()
        for extracted, closing in [
                (self.MEMBERS[:1], line("A.zip", " -- Test specified: up to 1 entry would leave the ZIP file, "
                                                 "ZIP file not changed")),
                (self.MEMBERS, b"All files in ZIP file match -- Test specified: ZIP file would be deleted "
                               b"if every answer is Y\n")]:
            with self.subTest(extracted=len(extracted)):
                self.extract(extracted)
                before = tree(self.dir)
                code, out = self.run_d("-t", "-v", "A.zip")
                self.assertTrue(out.endswith(b"\n" + closing + DONE_LF), out)
                self.assertEqual(code, 0)
                self.assertEqual(tree(self.dir), before, "nothing changes under -t")


class AProgramOfTheArchiversName(LongNameDTest):
    """The interpreter of this host never looks in the current directory: a
    program planted there under the archiver's name is never run, and the
    archiver that runs is the real one."""

    PLANTED = ("PKZIP.COM", "PKZIP.EXE", "PKZIP.BAT", "pkzip", "Pkzip")

    def test_a_planted_program_is_not_run(self):
        marker = self.dir + "-ran"
        self.addCleanup(lambda: os.path.exists(marker) and os.remove(marker))
        for planted in self.PLANTED:
            for path_variable in (os.environ.get("PATH", ""), ".:" + os.environ.get("PATH", "")):
                with self.subTest(planted=planted, path=path_variable[:2]):
                    shutil.rmtree(self.dir)
                    os.makedirs(self.dir)
                    self.make_archive()
                    self.extract(self.MEMBERS[:2])
                    program = self.path(planted)
                    write_file(program, ("#!/bin/sh\n: > '%s'\nexit 0\n" % marker).encode(), T)
                    os.chmod(program, stat.S_IRWXU)
                    before = tree(self.dir)
                    code, out = self.run_d("A.zip", env=korvan_env(PATH=path_variable))
                    self.assertEqual(out, b"\n" + heading_lf("A.zip") + line("sub/x.txt", MARKED)
                                     + line("a-long-top-level-name.txt", MARKED) + line("gone.txt", FOUND)
                                     + b"\n" + line("A.zip", " -- ZIPing  done.") + DONE_LF)
                    self.assertEqual(code, 0)
                    self.assertFalse(os.path.exists(marker), "the planted program ran")
                    self.assertEqual(names(self.path("A.zip")), ["gone.txt"])
                    assert_unchanged_but_the_archive(self, before, "the planted program and every file stay")


if __name__ == "__main__":
    unittest.main()
