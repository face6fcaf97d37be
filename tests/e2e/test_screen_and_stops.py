"""The report against the screen and against the ways a user stops a run,
with the real binaries: names on a terminal show their control bytes as
glyphs; a stop key at the /V question gives the terminal its modes back;
SIGINT while the archiver runs ends the whole run with 130; a report that
cannot be written stops the run before the next erase."""

import os
import resource
import select
import itertools
import signal
import subprocess
import termios
import time
import unittest
import zipfile

from korvan_e2e import DT, KORVAN, MARKED, T, TempDirTest, entry_line, heading, lf, snapshot, use_utc, write_file, zipinfo_for

ARCHIVE_TIME = 1557126492  # 2019-05-06 07:08:12 UTC
CLEAR = b"\x1b[H\x1b[2J"   # korvan's own clearing of the screen, before the first archive


def make_zip(path, members):
    """members: (name, bytes) with the date and time of DT; names given as
    bytes are stored as they are (code page 437)."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data in members:
            if isinstance(name, bytes):
                name = name.decode("cp437")
            z.writestr(zipinfo_for(name, DT), data)
    os.utime(path, (ARCHIVE_TIME, ARCHIVE_TIME))


class Terminal:
    """korvan on a pseudo-terminal that is its controlling terminal, with
    output processing off, so that the screen gets the report's bytes as
    they are."""

    def __init__(self, args, cwd):
        self.master, self.slave = os.openpty()
        modes = termios.tcgetattr(self.slave)
        modes[1] &= ~termios.OPOST
        termios.tcsetattr(self.slave, termios.TCSANOW, modes)
        self.modes_before = termios.tcgetattr(self.slave)
        slave = self.slave

        def become_terminal_session():
            os.setsid()
            import fcntl
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

        env = dict(os.environ, TZ="UTC")
        self.process = subprocess.Popen([KORVAN] + list(args), cwd=cwd, env=env, stdin=slave, stdout=slave,
                                        stderr=slave, preexec_fn=become_terminal_session)
        self.screen = b""

    def read_until(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while text not in self.screen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the screen never showed %r: %r" % (text, self.screen))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("the screen ended before %r: %r" % (text, self.screen))
                self.screen += chunk

    def finish(self, timeout=20):
        """Waits for korvan's end and reads what is left of the screen; gives
        the exit code."""
        code = self.process.wait(timeout=timeout)
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.2)
            if not ready:
                break
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        return code

    def modes(self):
        return termios.tcgetattr(self.slave)

    def wait_for_question_modes(self, timeout=20):
        """Waits until korvan has the terminal in the question's modes (no
        echo): a key or a stop from then on meets the question, however
        slowly the machine runs."""
        deadline = time.monotonic() + timeout
        while self.modes() == self.modes_before:
            if time.monotonic() > deadline:
                raise AssertionError("the question never took the terminal: %r" % self.screen)
            time.sleep(0.01)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        os.close(self.master)
        os.close(self.slave)


class NamesOnATerminal(TempDirTest):
    def setUp(self):
        super().setUp()
        use_utc()

    def test_control_bytes_of_names_show_as_glyphs_and_never_steer_the_screen(self):
        names = [b"\x1b[1A\x1b[2K\r", b"\x07\x08\x7f.TXT", b"\x1b]0;X\x07.Z"]
        make_zip(self.path("SAMPLE.ZIP"), [(n, b"x") for n in names] + [(b"PLAIN.TXT", b"abc")])
        write_file(self.path("PLAIN.TXT"), b"abc", T)
        terminal = Terminal(["sample", "/T"], self.dir)
        self.addCleanup(terminal.close)
        self.assertEqual(terminal.finish(), 0)
        screen = terminal.screen
        self.assertTrue(screen.startswith(CLEAR), screen[:20])
        screen = screen[len(CLEAR):]
        for b in list(range(32)) + [127]:
            if b not in (10, 13):
                self.assertNotIn(bytes([b]), screen, "byte %d reached the screen" % b)
        glyph_lines = ["←[1A←[2K♪", "•◘⌂.TXT", "←]0;X•.Z"]
        expected = (b"\r\n" + heading("SAMPLE.ZIP")
                    + b"".join(g.encode("utf-8") + b" " * (12 - len(n)) + b" -- Matching file not found\r\n"
                               for g, n in zip(glyph_lines, names))
                    + entry_line("PLAIN.TXT", " -- File found, but NOT deleted from directory")
                    + b"\r\nTest specified -- directory files not deleted\r\n\r\n\r\nProcessing done.\r\n\r\n")
        # The summary follows on standard error, the same terminal.
        self.assertEqual(screen[:len(expected)], expected)
        self.assertEqual(screen[len(expected):].replace(b"\r", b""),
                         b"korvan: 0 files deleted, 0 moved to trash, 0 entries marked, 0 directories removed\n"
                         b"korvan: kept 0 changed, 3 not found, 0 differing, 1 for other reasons\n"
                         b"korvan: 1 archives read in full, 0 not\n")


class StopKeyAtTheQuestion(TempDirTest):
    def setUp(self):
        super().setUp()
        use_utc()
        make_zip(self.path("SAMPLE.ZIP"), [(b"A.TXT", b"alpha"), (b"B.TXT", b"bravo")])
        write_file(self.path("A.TXT"), b"alpha", T)
        write_file(self.path("B.TXT"), b"bravo", T)

    def test_each_stop_signal_restores_the_modes_flushes_and_ends_with_130(self):
        ways = [("Ctrl-C", lambda t: os.write(t.master, b"\x03")),
                ("the quit key", lambda t: os.write(t.master, b"\x1c")),
                ("SIGTERM", lambda t: os.kill(t.process.pid, signal.SIGTERM)),
                ("SIGHUP", lambda t: os.kill(t.process.pid, signal.SIGHUP))]
        # Long-name mode ends the open line with what happened, as the host's
        # tools end a line.
        modes = [("DOS mode", ["sample", "/V"], "", b"\r\n"),
                 ("long-name mode", ["-l", "-v", "SAMPLE.ZIP"], " -- interrupted", b"\n")]
        for (what, stop), (mode, args, close, line_end) in itertools.product(ways, modes):
            with self.subTest(what, mode=mode):
                before = snapshot(self.dir)
                terminal = Terminal(args, self.dir)
                try:
                    terminal.read_until(b"(Y or N) ")
                    terminal.wait_for_question_modes()  # the question reads without echo
                    stop(terminal)
                    code = terminal.finish()
                    self.assertEqual(code, 130)
                    self.assertEqual(terminal.modes(), terminal.modes_before)
                    self.assertEqual(snapshot(self.dir), before, "nothing is deleted")
                    self.assertTrue(terminal.screen.endswith(
                        entry_line("A.TXT", " -- Delete file?  (Y or N) ", close)[:-2] + line_end),
                        terminal.screen)
                finally:
                    terminal.close()

    def test_an_answer_before_the_stop_stands(self):
        terminal = Terminal(["sample", "/V"], self.dir)
        self.addCleanup(terminal.close)
        terminal.read_until(b"A.TXT        -- Delete file?  (Y or N) ")
        os.write(terminal.master, b"y")
        terminal.read_until(b"B.TXT        -- Delete file?  (Y or N) ")
        terminal.wait_for_question_modes()
        os.write(terminal.master, b"\x03")
        self.assertEqual(terminal.finish(), 130)
        self.assertEqual(terminal.modes(), terminal.modes_before)
        self.assertFalse(os.path.exists(self.path("A.TXT")))
        self.assertTrue(os.path.exists(self.path("B.TXT")))
        self.assertTrue(terminal.screen.endswith(
            b"A.TXT        -- Delete file?  (Y or N)  -- File deleted\r\n"
            b"B.TXT        -- Delete file?  (Y or N) \r\n"), terminal.screen)


class InterruptWhileTheArchiverRuns(TempDirTest):
    def setUp(self):
        super().setUp()
        use_utc()

    def interrupt_the_archiver(self, args):
        """Runs korvan until the archiver waits at its pause point, then sends
        SIGINT to the whole process group; gives (exit code, report)."""
        pause = self.dir + "-pause"
        self.addCleanup(lambda: os.path.exists(pause) and os.remove(pause))
        env = dict(os.environ, TZ="UTC", KORVAN_PKZIP_PAUSE_FILE=pause)
        env.pop("COMSPEC", None)
        p = subprocess.Popen([KORVAN] + args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        deadline = time.monotonic() + 20
        while not os.path.exists(pause):
            self.assertIsNone(p.poll(), "korvan ended before the archiver ran")
            self.assertLess(time.monotonic(), deadline, "the archiver never ran")
            time.sleep(0.01)
        os.killpg(p.pid, signal.SIGINT)
        out, _err = p.communicate(timeout=20)
        return p.returncode, out

    def test_sigint_to_the_process_group_ends_the_run_with_130_and_touches_no_later_archive(self):
        # A: every entry present, deleted whole without the archiver. B: one
        # entry present, so the archiver runs, and waits to be interrupted.
        # C: never reached.
        for letter in "ABC":
            make_zip(self.path(letter + ".ZIP"), [(letter + ".TXT", letter.encode() * 10)]
                     + ([] if letter == "A" else [(letter + ".OLD", b"only in the archive")]))
            write_file(self.path(letter + ".TXT"), letter.encode() * 10, T)
        before = snapshot(self.dir)
        code, out = self.interrupt_the_archiver(["*.zip", "/D"])
        self.assertEqual(code, 130)

        after = snapshot(self.dir)
        expected = dict(before)
        del expected["A.ZIP"]
        self.assertEqual(after, expected, "B.ZIP whole with its stamp, C.ZIP untouched, no list or new file left")
        self.assertEqual(out,
                         b"\r\n" + heading("A.ZIP") + entry_line("A.TXT", MARKED)
                         + b"\r\nAll files in ZIP file match -- ZIP file is deleted\r\n\r\n"
                         + b"\r\n" + heading("B.ZIP") + entry_line("B.TXT", MARKED)
                         + entry_line("B.OLD", " -- Matching file not found")
                         + b"\r\nB.ZIP        -- ZIPing \r\n\r\n")


    def test_in_long_name_mode_the_open_line_says_interrupted(self):
        make_zip(self.path("B.ZIP"), [(b"B.TXT", b"b" * 10), (b"B.OLD", b"only in the archive")])
        write_file(self.path("B.TXT"), b"b" * 10, T)
        before = snapshot(self.dir)
        code, out = self.interrupt_the_archiver(["-l", "-d", "B.ZIP"])
        self.assertEqual(code, 130)
        self.assertEqual(snapshot(self.dir), before, "the archive whole with its stamp, no list left")
        # As in DOS mode, the archiver's line ends, and the end of the run
        # ends the line then open.
        self.assertEqual(out, lf(b"\r\n" + heading("B.ZIP") + entry_line("B.TXT", MARKED)
                                 + entry_line("B.OLD", " -- Matching file not found")
                                 + b"\r\nB.ZIP        -- ZIPing  -- interrupted\r\n\r\n"))


class AReportThatCannotBeWritten(TempDirTest):
    COUNT = 50

    def setUp(self):
        super().setUp()
        use_utc()
        self.names = ["F%02d.TXT" % i for i in range(self.COUNT)]
        make_zip(self.path("SAMPLE.ZIP"), [(n, n.encode()) for n in self.names])
        for n in self.names:
            write_file(self.path(n), n.encode(), T)

    def remaining(self):
        return sorted(n for n in self.names if os.path.exists(self.path(n)))

    def test_on_dev_full_no_file_is_deleted(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([KORVAN, "sample"], cwd=self.dir, env=dict(os.environ, TZ="UTC"),
                               stdin=subprocess.DEVNULL, stdout=full, stderr=subprocess.PIPE, timeout=60,
                               start_new_session=True)
        self.assertEqual(p.returncode, 101)
        self.assertEqual(self.remaining(), self.names)
        self.assertRegex(p.stderr, rb"^Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\.\n$")

    def test_past_a_size_limit_only_the_files_whose_lines_were_written_are_deleted(self):
        limit = 700  # the heading and about twenty lines

        def limit_file_size():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        report = self.path("report.txt")
        with open(report, "wb") as f:
            p = subprocess.run([KORVAN, "sample"], cwd=self.dir, env=dict(os.environ, TZ="UTC"),
                               stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.PIPE, timeout=60,
                               start_new_session=True, preexec_fn=limit_file_size)
        self.assertEqual(p.returncode, 101)
        self.assertRegex(p.stderr, rb"^Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\.\n$")
        with open(report, "rb") as f:
            written = f.read()
        full = b"\r\n" + heading("SAMPLE.ZIP") + b"".join(entry_line(n, " -- File deleted") for n in self.names)
        self.assertTrue(full.startswith(written), written)
        # A file is deleted only after its name has been written out: those
        # whose name column stands in the report are gone, all others stay.
        told = [n for n in self.names if full.index(entry_line(n, "")[:-2]) + 12 <= len(written)]
        self.assertTrue(0 < len(told) < self.COUNT, told)
        self.assertEqual(self.remaining(), [n for n in self.names if n not in told])


if __name__ == "__main__":
    unittest.main()
