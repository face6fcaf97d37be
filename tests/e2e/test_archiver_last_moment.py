"""The archiver's last moment, with the real binaries: every marked file is
checked once more just before the new archive takes the old one's place, the
replace proves what it replaced, a stop signal after the change leaves a
true line, and the archiver's messages show names as korvan's report does.
The archiver is held at a known point (KORVAN_PKZIP_HOLD_AT) while a test
acts."""

import os
import shutil
import signal
import subprocess
import time
import unittest
import zipfile

from korvan_e2e import (ARCHIVE_TIME, DONE, KORVAN, MARKED, PKZIP, T, TempDirTest, dated_zip, entry_line, heading, lf,
                        run_on_terminal, use_utc, write_file)

use_utc()

CHANGED_LINE = " -- Marked file changed, ZIP file not changed"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def zip_of(path, members):
    """An archive of (name, bytes), each entry dated DT, with the archives'
    own time."""
    dated_zip(path, members)
    os.utime(path, (ARCHIVE_TIME, ARCHIVE_TIME))


def names_in(path):
    with zipfile.ZipFile(path) as z:
        return z.namelist()


class HeldTest(TempDirTest):
    """Runs a program whose archiver stops at a point until the test lets
    it go on; temporary files go to a directory of the test's own."""

    def setUp(self):
        super().setUp()
        self.hold = self.dir + "-hold"
        self.temporary = self.dir + "-tmp"
        os.mkdir(self.temporary)
        self.addCleanup(shutil.rmtree, self.temporary, True)
        self.addCleanup(lambda: os.path.exists(self.hold) and os.remove(self.hold))

    def env(self, point):
        env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
        env.update(TZ="UTC", TMPDIR=self.temporary, KORVAN_PKZIP_HOLD_AT=point, KORVAN_PKZIP_HOLD_FILE=self.hold)
        return env

    def start(self, args, point):
        p = subprocess.Popen(args, cwd=self.dir, env=self.env(point), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        deadline = time.monotonic() + 30
        while not os.path.exists(self.hold):
            if p.poll() is not None:
                self.fail("ended before the archiver held: %r" % (p.communicate(),))
            self.assertLess(time.monotonic(), deadline, "the archiver never held")
            time.sleep(0.01)
        return p

    def release(self, p):
        os.remove(self.hold)
        out, err = p.communicate(timeout=60)
        return p.returncode, out, err

    def left_over(self):
        """What a run leaves that it made: the archiver's new file, the
        response file, korvan's list of marked files."""
        return sorted([n for n in os.listdir(self.dir) if n.startswith("pkzip-") or n == "ZipFile.Rsp"]
                      + os.listdir(self.temporary))


def rewrite_in_place(path):
    with open(path, "r+b") as f:
        data = f.read()
        f.seek(0)
        f.write(bytes(reversed(data)))


def replace_with_same_size_and_time(path):
    """Another file of the same bytes and time takes the name: only its
    inode tells it from the one compared."""
    st = os.stat(path)
    write_file(path + ".new", read(path))
    os.utime(path + ".new", ns=(st.st_atime_ns, st.st_mtime_ns))
    os.rename(path + ".new", path)


def touch_later(path):
    os.utime(path, (T + 60, T + 60))


CHANGES = [("rewritten in place", rewrite_in_place), ("replaced, same size and time", replace_with_same_size_and_time),
           ("only its time changed", touch_later), ("removed", os.remove)]


class AMarkedFileChangedBeforeTheReplace(HeldTest):
    """Two files compared and marked; while the archiver holds before its
    replace, one of them changes. The archive stays byte for byte, the line
    says why, and the run ends with 1."""

    def dos_fixture(self):
        zip_of(self.path("SAMPLE.ZIP"), [("A.TXT", b"aaa"), ("B.TXT", b"bbbb"), ("C.OLD", b"only here")])
        # Found without regard to case, as DOS finds them.
        write_file(self.path("a.txt"), b"aaa", T)
        write_file(self.path("b.txt"), b"bbbb", T)
        return read(self.path("SAMPLE.ZIP"))

    def dos_report(self, ending):
        return (b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", MARKED) + entry_line("B.TXT", MARKED)
                + entry_line("C.OLD", " -- Matching file not found") + b"\r\nSAMPLE.ZIP   -- ZIPing "
                + ending.encode() + b"\r\n" + DONE)

    def long_fixture(self):
        zip_of(self.path("A.zip"), [("sub/x.txt", b"x in sub\n"), ("b.txt", b"bbbb"), ("gone.txt", b"only here")])
        write_file(self.path("sub", "x.txt"), b"x in sub\n", T)
        write_file(self.path("b.txt"), b"bbbb", T)
        return read(self.path("A.zip"))

    def long_report(self, ending):
        return lf(b"\r\n" + heading("A.zip") + entry_line("sub/x.txt", MARKED) + entry_line("b.txt", MARKED)
                  + entry_line("gone.txt", " -- Matching file not found") + b"\r\nA.zip        -- ZIPing "
                  + ending.encode() + b"\r\n" + DONE)

    def test_dos_mode(self):
        for what, change in CHANGES:
            with self.subTest(change=what):
                archive = self.dos_fixture()
                p = self.start([KORVAN, "sample", "/D"], "before-replace")
                change(self.path("a.txt"))
                code, out, err = self.release(p)
                self.assertEqual(code, 1, err)
                self.assertEqual(out, self.dos_report(CHANGED_LINE))
                self.assertEqual(read(self.path("SAMPLE.ZIP")), archive)
                self.assertEqual(os.stat(self.path("SAMPLE.ZIP")).st_mtime, ARCHIVE_TIME)
                self.assertIn(b'".\\A.TXT" is no longer the file that korvan compared', err)
                self.assertEqual(self.left_over(), [])
                self.assertEqual(read(self.path("b.txt")), b"bbbb")

    def test_long_name_mode(self):
        for what, change in CHANGES:
            with self.subTest(change=what):
                archive = self.long_fixture()
                p = self.start([KORVAN, "-l", "-d", "A.zip"], "before-replace")
                change(self.path("sub", "x.txt"))
                code, out, err = self.release(p)
                self.assertEqual(code, 1, err)
                self.assertEqual(out, self.long_report(CHANGED_LINE))
                self.assertEqual(read(self.path("A.zip")), archive)
                self.assertIn(b'"sub/x.txt" is no longer the file that korvan compared', err)
                self.assertEqual(self.left_over(), [])

    def test_unchanged_files_let_the_archiver_replace_in_both_modes(self):
        archive = self.dos_fixture()
        p = self.start([KORVAN, "sample", "/D"], "before-replace")
        code, out, err = self.release(p)
        self.assertEqual((code, out), (0, self.dos_report(" done.")), err)
        self.assertEqual(names_in(self.path("SAMPLE.ZIP")), ["C.OLD"])
        self.assertNotEqual(read(self.path("SAMPLE.ZIP")), archive)
        self.assertEqual(os.stat(self.path("SAMPLE.ZIP")).st_mtime, ARCHIVE_TIME)
        self.assertEqual(self.left_over(), [])

        self.long_fixture()
        p = self.start([KORVAN, "-l", "-d", "A.zip"], "before-replace")
        code, out, err = self.release(p)
        self.assertEqual((code, out), (0, self.long_report(" done.")), err)
        self.assertEqual(names_in(self.path("A.zip")), ["gone.txt"])
        self.assertEqual(self.left_over(), [])

    def test_under_v_a_file_changed_while_a_later_question_waits(self):
        archive = self.dos_fixture()
        ask = " -- Delete file?  (Y or N) "
        steps = [(None, b"y"), (lambda: rewrite_in_place(self.path("a.txt")), b"y")]
        env_before = dict(os.environ)
        os.environ["TMPDIR"] = self.temporary
        try:
            code, out = run_on_terminal(self, ["sample", "/D", "/V"], steps)
        finally:
            os.environ.clear()
            os.environ.update(env_before)
        self.assertEqual(code, 1)
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", ask, " -- marked")
                         + entry_line("B.TXT", ask, " -- marked") + entry_line("C.OLD", " -- Matching file not found")
                         + b"\r\nSAMPLE.ZIP   -- ZIPing " + CHANGED_LINE.encode() + b"\r\n" + DONE)
        self.assertEqual(read(self.path("SAMPLE.ZIP")), archive)
        self.assertEqual(self.left_over(), [])


class MarkedFilesTheArchiverCannotTake(TempDirTest):
    """A list of marked files that cannot be read, is none, or does not
    match the list of names: the archiver refuses with 2 and changes
    nothing."""

    def test_refusals(self):
        zip_of(self.path("X.ZIP"), [("A.TXT", b"aaa"), ("B.TXT", b"bb"), ("C.OLD", b"c")])
        write_file(self.path("A.TXT"), b"aaa", T)
        write_file(self.path("B.TXT"), b"bb", T)
        archive = read(self.path("X.ZIP"))
        write_file(self.path("ZipFile.Rsp"), b"A.TXT\r\nB.TXT\r\n")
        st = os.stat(self.path("A.TXT"))
        one = "%d:%d:%d:%d.%d .\\A.TXT\n" % (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns // 10**9,
                                             st.st_mtime_ns % 10**9)
        cases = [
            ("no such file", None, b"pkzip: cannot read the marked files that korvan gave: No such file or directory"),
            ("no list", b"garbage\n", b"pkzip: the marked files that korvan gave are not a list of them"),
            ("one file for two names", one.encode(),
             b"pkzip: the marked files that korvan gave do not match the list"),
        ]
        for what, content, message in cases:
            with self.subTest(what):
                marked = self.dir + "-marked"
                if os.path.exists(marked):
                    os.remove(marked)
                if content is not None:
                    write_file(marked, content)
                    self.addCleanup(lambda: os.path.exists(marked) and os.remove(marked))
                env = dict(os.environ, KORVAN_MARKED_FILES=marked.replace("%", "%25"))
                p = subprocess.run([PKZIP, "-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], cwd=self.dir, env=env,
                                   capture_output=True, timeout=60)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertEqual(p.stderr, message + b'; ".\\X.ZIP" is not changed\n')
                self.assertEqual(read(self.path("X.ZIP")), archive)


class AFileMovedOntoTheArchivesName(HeldTest):
    """While the archiver holds between its look at the archive and the
    replace, another file takes the archive's name, or the archive itself
    changes: whatever stands at the name then stands there afterwards,
    and the line does not say " done."."""

    def fixture(self):
        zip_of(self.path("SAMPLE.ZIP"), [("A.TXT", b"aaa"), ("C.OLD", b"only here")])
        write_file(self.path("A.TXT"), b"aaa", T)
        write_file(self.path("OTHER.DAT"), b"the user's own file, not an archive", T)
        return read(self.path("SAMPLE.ZIP"))

    def test_through_korvan_the_moved_file_survives(self):
        archive = self.fixture()
        p = self.start([KORVAN, "sample", "/D"], "before-replace")
        os.rename(self.path("SAMPLE.ZIP"), self.path("KEPT.ZIP"))
        os.rename(self.path("OTHER.DAT"), self.path("SAMPLE.ZIP"))
        code, out, err = self.release(p)
        self.assertEqual(code, 1, err)
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", MARKED)
                         + entry_line("C.OLD", " -- Matching file not found") + b"\r\nSAMPLE.ZIP   -- ZIPing \r\n"
                         + DONE)
        self.assertEqual(read(self.path("SAMPLE.ZIP")), b"the user's own file, not an archive")
        self.assertEqual(read(self.path("KEPT.ZIP")), archive)
        self.assertIn(b"the archive has changed during the run", err)
        self.assertEqual(self.left_over(), [])

    def test_the_archiver_exchanges_back_whatever_it_finds(self):
        cases = [
            ("another file moved onto the name",
             lambda: (os.rename(self.path("X.ZIP"), self.path("KEPT.ZIP")),
                      os.rename(self.path("OTHER.DAT"), self.path("X.ZIP"))),
             b"the user's own file, not an archive", True),
            # The old archive itself, changed in place: it is put back, the
            # very file, as the change left it.
            ("the archive's time changed in place", lambda: os.utime(self.path("X.ZIP"), (T, T)), None, False),
        ]
        for what, act, at_name, moved in cases:
            with self.subTest(what):
                for n in os.listdir(self.dir):
                    os.remove(self.path(n))
                archive = self.fixture()
                os.rename(self.path("SAMPLE.ZIP"), self.path("X.ZIP"))
                write_file(self.path("ZipFile.Rsp"), b"A.TXT\r\n")
                inode = os.stat(self.path("X.ZIP")).st_ino
                p = self.start([PKZIP, "-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], "before-replace")
                act()
                code, out, err = self.release(p)
                self.assertEqual(code, 3, err)
                self.assertEqual(out, b"")
                self.assertEqual(err, b'pkzip: the archive has changed during the run; ".\\X.ZIP" is not changed\n')
                if moved:
                    self.assertEqual(read(self.path("X.ZIP")), at_name)
                    self.assertEqual(read(self.path("KEPT.ZIP")), archive)
                else:
                    self.assertEqual(os.stat(self.path("X.ZIP")).st_ino, inode)
                    self.assertEqual(read(self.path("X.ZIP")), archive)
                    self.assertEqual(os.stat(self.path("X.ZIP")).st_mtime, T)
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("pkzip-")), [])


class AStopSignalAfterTheReplace(HeldTest):
    """The interrupt reaches every program of the run once the new archive
    is in place: the change is done and the line says so, the archive gets
    its time back, and then the run stops with 130, touching no later
    archive."""

    def fixture(self, b_name, c_name):
        zip_of(self.path(b_name), [("B.TXT", b"bbbb"), ("B.OLD", b"only here")])
        write_file(self.path("B.TXT"), b"bbbb", T)
        zip_of(self.path(c_name), [("C.TXT", b"cc"), ("C.OLD", b"only here")])
        write_file(self.path("C.TXT"), b"cc", T)
        return read(self.path(c_name))

    def interrupted_run(self, args):
        p = self.start(args, "after-replace")
        os.killpg(p.pid, signal.SIGINT)
        time.sleep(0.1)
        return self.release(p)

    def test_dos_mode(self):
        c_zip = self.fixture("B.ZIP", "C.ZIP")
        code, out, err = self.interrupted_run([KORVAN, "*.zip", "/D"])
        self.assertEqual(code, 130, err)
        self.assertEqual(out, b"\r\n" + heading("B.ZIP") + entry_line("B.TXT", MARKED)
                         + entry_line("B.OLD", " -- Matching file not found") + b"\r\nB.ZIP        -- ZIPing  done.\r\n\r\n")
        self.assertEqual(names_in(self.path("B.ZIP")), ["B.OLD"])
        self.assertEqual(os.stat(self.path("B.ZIP")).st_mtime, ARCHIVE_TIME)
        self.assertEqual(read(self.path("C.ZIP")), c_zip)
        self.assertEqual(self.left_over(), [])

    def test_long_name_mode(self):
        c_zip = self.fixture("b.zip", "c.zip")
        code, out, err = self.interrupted_run([KORVAN, "-l", "-d", "b.zip", "c.zip"])
        self.assertEqual(code, 130, err)
        self.assertEqual(out, lf(b"\r\n" + heading("b.zip") + entry_line("B.TXT", MARKED)
                                 + entry_line("B.OLD", " -- Matching file not found")
                                 + b"\r\nb.zip        -- ZIPing  done.\r\n\r\n"))
        self.assertEqual(names_in(self.path("b.zip")), ["B.OLD"])
        self.assertEqual(os.stat(self.path("b.zip")).st_mtime, ARCHIVE_TIME)
        self.assertEqual(read(self.path("c.zip")), c_zip)
        self.assertEqual(self.left_over(), [])

    def test_the_archiver_alone_tells_the_change_with_exit_code_5(self):
        self.fixture("X.ZIP", "C.ZIP")
        write_file(self.path("ZipFile.Rsp"), b"B.TXT\r\n")
        code, out, err = self.interrupted_run([PKZIP, "-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"])
        self.assertEqual(code, 5, err)
        self.assertEqual(out, b"1 entries removed\n")
        self.assertEqual(err, b'pkzip: stopped; the entries are removed from ".\\X.ZIP"\n')
        self.assertEqual(names_in(self.path("X.ZIP")), ["B.OLD"])


class NamesInTheArchiversMessages(TempDirTest):
    """Entry names and the archive's own name, with ESC, BEL and a C1
    control in them, as the archiver's complaints on standard error show
    them: as korvan's report shows them, never as raw bytes."""

    NAME = "e\x1b[2J\x07\u009b.txt"
    ARCHIVE = "a\x1b]0;t\x07\u009b.zip"

    def korvan_shows(self, archive):
        """The entry's name and the archive's, as korvan's report shows
        them."""
        p = subprocess.run([KORVAN, "-l", archive.encode()], cwd=self.dir, env=dict(os.environ, TZ="UTC"),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60, start_new_session=True)
        lines = p.stdout.split(b"\n")
        heading_line = [l for l in lines if l.startswith(b"Comparing ")][0]
        archive_shown = heading_line[len(b"Comparing "):-len(b" to files in current directory")]
        entry = [l for l in lines if l.endswith(b" -- Matching file not found") and l.startswith(b"e")][0]
        return entry.split(b" -- ")[0].rstrip(b" "), archive_shown

    def test_whole_names(self):
        zip_of(self.path(self.ARCHIVE), [(self.NAME, b"e"), ("keep.txt", b"k")])
        entry_shown, archive_shown = self.korvan_shows(self.ARCHIVE)
        for raw in (entry_shown, archive_shown):
            self.assertNotIn(b"\x1b", raw)
            self.assertNotIn(b"\x07", raw)
        write_file(self.path("list"), (self.NAME.encode() + b"\r\n") * 2)
        escaped = "".join(c if c.isalnum() or c in "._" else "".join("%%%02X" % b for b in c.encode())
                          for c in self.ARCHIVE)
        p = subprocess.run([PKZIP, "-d", "-w", escaped, "@list"], cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stderr, b'pkzip: "' + entry_shown + b'" is listed twice; "' + archive_shown
                         + b'" is not changed\n')

    def test_dos_names(self):
        zip_of(self.path("X.ZIP"), [("A.TXT", b"a"), ("B.TXT", b"b")])
        write_file(self.path("ZipFile.Rsp"), b"\x1b[2J\x07\x9b.TXT\r\n" * 2)
        p = subprocess.run([PKZIP, "-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], cwd=self.dir, capture_output=True,
                           timeout=60)
        self.assertEqual(p.returncode, 2)
        # ESC and BEL as their glyphs; 0x9B is a letter of code page 437.
        self.assertEqual(p.stderr, '''pkzip: "\u2190[2J\u2022\u00a2.TXT" is listed twice; ".\\X.ZIP" is not changed\n'''
                         .encode())


if __name__ == "__main__":
    unittest.main()
