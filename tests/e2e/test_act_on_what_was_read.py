"""One file on disk stands for one entry, and nothing is deleted or rewritten
unless it is still the file that was read and compared: end to end, through
korvan-command and pkzip, with the run held at a /V question on a
pseudo-terminal while a test changes what korvan compared."""

import os
import subprocess
import unittest
import zipfile

from korvan_e2e import (ARCHIVE_TIME, DONE, DT, KORVAN, MARKED, T, TempDirTest, entry_line, heading, python_zip,
                        run_on_terminal, snapshot, use_utc, write_file)

use_utc()

ASK = " -- Delete file?  (Y or N) "


def korvan_env():
    env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
    env["TZ"] = "UTC"
    return env


def names(path):
    with zipfile.ZipFile(path) as z:
        return [i.filename for i in z.infolist()]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class OneFileOneEntry(TempDirTest):
    def make_archive(self, members):
        archive = self.path("SAMPLE.ZIP")
        python_zip(archive, members)
        os.utime(archive, (ARCHIVE_TIME, ARCHIVE_TIME))
        return archive

    def run_d(self, *args):
        p = subprocess.run([KORVAN, "sample", "/D"] + list(args), cwd=self.dir, env=korvan_env(),
                           capture_output=True, timeout=120, start_new_session=True)
        return p.returncode, p.stdout

    def test_one_name_in_two_directories_marks_the_first_entry_alone(self):
        cases = {
            # Y.TXT is not on disk: some entries are marked.
            "some marked": [("a/X.TXT", b"xx", DT), ("b/X.TXT", b"xx", DT), ("Y.TXT", b"y", DT)],
            # Every entry would be marked through the one file X.TXT.
            "all marked": [("a/X.TXT", b"xx", DT), ("b/X.TXT", b"xx", DT)],
        }
        for what, members in cases.items():
            with self.subTest(what):
                for f in os.listdir(self.dir):
                    os.remove(self.path(f))
                archive = self.make_archive(members)
                before = read(archive)
                write_file(self.path("X.TXT"), b"xx", T)
                files_before = snapshot(self.dir)
                code, out = self.run_d()
                lines = entry_line("X.TXT", MARKED) + entry_line("X.TXT", " -- file NOT deleted")
                if what == "some marked":
                    lines += entry_line("Y.TXT", " -- Matching file not found")
                # The list names X.TXT once; it stands for two entries, which
                # the archiver refuses: nothing changes.
                self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + lines
                                 + b"\r\nSAMPLE.ZIP   -- ZIPing \r\n" + DONE)
                self.assertEqual(code, 1)
                self.assertEqual(read(archive), before)
                self.assertEqual(snapshot(self.dir), files_before)

    def test_a_hard_or_symbolic_link_vouches_for_no_second_entry(self):
        for kind in ("hard", "symbolic"):
            with self.subTest(kind):
                for f in os.listdir(self.dir):
                    os.remove(self.path(f))
                archive = self.make_archive([("A.TXT", b"same", DT), ("B.TXT", b"same", DT)])
                write_file(self.path("A.TXT"), b"same", T)
                if kind == "hard":
                    os.link(self.path("A.TXT"), self.path("B.TXT"))
                else:
                    os.symlink("A.TXT", self.path("B.TXT"))
                with zipfile.ZipFile(archive) as z:
                    b_bytes = z.read("B.TXT")
                code, out = self.run_d()
                self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", MARKED)
                                 + entry_line("B.TXT", " -- file NOT deleted")
                                 + b"\r\nSAMPLE.ZIP   -- ZIPing  done.\r\n" + DONE)
                self.assertEqual(code, 0)
                # Not deleted whole: B.TXT's entry stays, A.TXT's content is
                # on disk.
                self.assertEqual(names(archive), ["B.TXT"])
                with zipfile.ZipFile(archive) as z:
                    self.assertEqual(z.read("B.TXT"), b_bytes)
                self.assertEqual(read(self.path("A.TXT")), b"same")
                self.assertEqual(os.path.islink(self.path("B.TXT")), kind == "symbolic")
                self.assertEqual(read(self.path("B.TXT")), b"same")


class HeldAtTheQuestion(TempDirTest):
    """korvan waits for a key on the terminal; before an answer, the test
    changes what korvan has read or compared."""

    def run_with(self, args, steps):
        """steps: for each question in turn, (action or None, key)."""
        return run_on_terminal(self, args, steps)

    def make_archive(self, members):
        archive = self.path("SAMPLE.ZIP")
        python_zip(archive, members)
        os.utime(archive, (ARCHIVE_TIME, ARCHIVE_TIME))
        return archive

    def replace_archive_by_rename(self, new_bytes):
        """Another archive is put in the place of SAMPLE.ZIP, as a download or
        a copy by rename would put it."""
        def swap():
            write_file(self.path("NEW.TMP"), new_bytes, ARCHIVE_TIME)
            os.rename(self.path("NEW.TMP"), self.path("SAMPLE.ZIP"))
        return swap

    def test_an_archive_replaced_before_the_whole_delete_is_not_deleted(self):
        self.make_archive([("A.TXT", b"aaa", DT), ("B.TXT", b"bbb", DT)])
        write_file(self.path("A.TXT"), b"aaa", T)
        write_file(self.path("B.TXT"), b"bbb", T)
        # The newcomer holds an entry that is nowhere on disk.
        other = self.path("other.zip")
        python_zip(other, [("A.TXT", b"aaa", DT), ("B.TXT", b"bbb", DT), ("ONLY.TXT", b"only copy", DT)])
        newcomer = read(other)
        os.remove(other)
        code, out = self.run_with(["sample", "/D", "/V"],
                                  [(None, b"y"), (self.replace_archive_by_rename(newcomer), b"y")])
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", ASK, " -- marked")
                         + entry_line("B.TXT", ASK, " -- marked")
                         + b"\r\nAll files in ZIP file match -- ZIP file has changed, NOT deleted\r\n" + DONE)
        self.assertEqual(code, 1)
        self.assertEqual(read(self.path("SAMPLE.ZIP")), newcomer)
        self.assertEqual(sorted(os.listdir(self.dir)), ["A.TXT", "B.TXT", "SAMPLE.ZIP"])

    def test_an_archive_replaced_before_the_archiver_runs_is_not_cleaned(self):
        self.make_archive([("A.TXT", b"aaa", DT), ("B.TXT", b"bbb", DT), ("C.TXT", b"ccc", DT)])
        write_file(self.path("A.TXT"), b"aaa", T)
        write_file(self.path("C.TXT"), b"ccc", T)
        other = self.path("other.zip")
        python_zip(other, [("A.TXT", b"a newer A", DT), ("C.TXT", b"a newer C", DT)])
        newcomer = read(other)
        os.remove(other)
        files_before = {k: v for k, v in snapshot(self.dir).items() if k.endswith(".TXT")}
        code, out = self.run_with(["sample", "/D", "/V"],
                                  [(None, b"y"), (self.replace_archive_by_rename(newcomer), b"y")])
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", ASK, " -- marked")
                         + entry_line("B.TXT", " -- Matching file not found")
                         + entry_line("C.TXT", ASK, " -- marked")
                         + b"\r\nSAMPLE.ZIP   -- ZIPing  -- ZIP file has changed, not cleaned\r\n" + DONE)
        self.assertEqual(code, 1)
        self.assertEqual(read(self.path("SAMPLE.ZIP")), newcomer)
        self.assertEqual(os.stat(self.path("SAMPLE.ZIP")).st_mtime, ARCHIVE_TIME, "not even its time is set")
        self.assertEqual({k: v for k, v in snapshot(self.dir).items() if k.endswith(".TXT")}, files_before)
        self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))

    def test_a_file_changed_between_its_comparison_and_its_erase_stays(self):
        python_zip(self.path("V.ZIP"), [("A.TXT", b"aaa", DT), ("B.TXT", b"bbb", DT), ("C.TXT", b"ccc", DT)])
        for n, d in (("A.TXT", b"aaa"), ("B.TXT", b"bbb"), ("C.TXT", b"ccc")):
            write_file(self.path(n), d, T)

        def rewrite_b():
            # Same size and the same DOS time: only the host's own time
            # tells that this is no longer the file compared.
            write_file(self.path("B.TXT"), b"BBB", T + 1)
            os.utime(self.path("B.TXT"), ns=(T * 10**9 + 5, T * 10**9 + 5))

        def swap_c():
            write_file(self.path("C.NEW"), b"CCC", T)
            os.rename(self.path("C.NEW"), self.path("C.TXT"))

        code, out = self.run_with(["v", "/V"], [(None, b"y"), (rewrite_b, b"y"), (swap_c, b"Y")])
        changed = " -- File changed -- file NOT deleted"
        self.assertEqual(out, b"\r\n" + heading("V.ZIP") + entry_line("A.TXT", ASK, " -- File deleted")
                         + entry_line("B.TXT", ASK, changed) + entry_line("C.TXT", ASK, changed) + b"\r\n"
                         + DONE[2:])
        self.assertEqual(code, 1)
        self.assertFalse(os.path.exists(self.path("A.TXT")))
        self.assertEqual(read(self.path("B.TXT")), b"BBB")
        self.assertEqual(read(self.path("C.TXT")), b"CCC")
        self.assertEqual(sorted(os.listdir(self.dir)), ["B.TXT", "C.TXT", "V.ZIP"])


if __name__ == "__main__":
    unittest.main()
