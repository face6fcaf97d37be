"""The report scripts read (--json), the summary and the progress line: the
same run with and without --json acts on the same files and exits with the
same code; every JSON line parses with Python's json and with jq; names
that are not UTF-8 keep their bytes; the summary and the progress line go
to standard error's terminal alone, and never change standard output."""

import base64
import json
import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from korvan_e2e import ARCHIVE_TIME, KORVAN, T, TempDirTest, tree, use_utc, write_file

# What the run writes to the terminal first.
CLEAR = b"\x1b[H\x1b[2J"


class RawNameInfo(zipfile.ZipInfo):
    """An entry whose name is stored as the bytes given, flagged as nothing."""
    raw = b""

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits


def zip_of(path, members):
    """members: (name as bytes or str, data); each dated T in UTC, the
    archive itself dated ARCHIVE_TIME."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data in members:
            raw = name if isinstance(name, bytes) else name.encode()
            info = RawNameInfo(raw.decode("latin-1"), (2022, 6, 7, 8, 9, 10))
            info.raw = raw
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    os.utime(path, (ARCHIVE_TIME, ARCHIVE_TIME))


def run(args, cwd, env=None):
    """korvan with standard output and standard error captured (neither a
    terminal): (exit code, stdout, stderr)."""
    full = dict(os.environ)
    full["TZ"] = "UTC"
    full.update(env or {})
    p = subprocess.run([KORVAN] + list(args), cwd=cwd, env=full, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, start_new_session=True)
    return p.returncode, p.stdout, p.stderr


def run_with_terminal(args, cwd, env=None, stdout_to_terminal=False):
    """korvan with standard error (and, when asked, standard output) on a
    pseudo-terminal; standard output otherwise to a file. Gives (exit code,
    stdout bytes, terminal bytes)."""
    report = os.path.join(cwd, "..", "report.out")
    full = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
    full["TZ"] = "UTC"
    full.update(env or {})
    pid, master = pty.fork()
    if pid == 0:
        if not stdout_to_terminal:
            fd = os.open(report, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
            os.dup2(fd, 1)
        os.chdir(cwd)
        os.execve(KORVAN, [KORVAN] + list(args), full)
    screen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            os.kill(pid, 9)
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:
            chunk = b""
        if not chunk:
            break
        screen += chunk
    _, status = os.waitpid(pid, 0)
    os.close(master)
    out = b""
    if not stdout_to_terminal:
        with open(report, "rb") as f:
            out = f.read()
        os.remove(report)
    return os.waitstatus_to_exitcode(status), out, screen


def records(test, out):
    """Every line of a JSON report, parsed by Python's json and by jq; the
    two agree."""
    test.assertTrue(out.endswith(b"\n") or out == b"", out[-20:])
    lines = out.split(b"\n")[:-1]
    parsed = [json.loads(line) for line in lines]
    for line in lines:
        test.assertTrue(all(0x20 <= b < 0x7F for b in line), line)  # control bytes and the rest escaped
    p = subprocess.run(["jq", "-c", "."], input=out, stdout=subprocess.PIPE, check=True)
    test.assertEqual([json.loads(line) for line in p.stdout.split(b"\n")[:-1]], parsed)
    return parsed


# The words that end an entry's text line for each outcome.
ENDINGS = {
    ("entry", "deleted", None): [b" -- File deleted", b" -- Link deleted"],
    ("entry", "marked", None): [b" -- File marked for deletion"],
    ("entry", "kept", "not_found"): [b" -- Matching file not found"],
    ("entry", "kept", "test"): [b" -- File found, but NOT deleted from directory",
                                b" -- File found, but NOT deleted from ZIP file"],
    ("entry", "kept", "differs"): [b" -- file NOT deleted"],
    ("entry", "kept", "protected"): [b" -- file NOT deleted"],
    ("entry", "kept", "read_only"): [b" -- File is read-only -- file NOT deleted"],
    ("directory", "removed", None): [b" -- Directory removed"],
    ("directory", "kept", "not_found"): [b" -- Directory not found"],
    ("directory", "kept", "not_empty"): [b" -- Directory not empty"],
    ("directory", "kept", "test"): [b" -- Directory found, but NOT removed"],
}

DIFFERENCE_WORDS = {"size": b" -- File size differs", "time": b" -- File time differs",
                    "date": b" -- File date differs"}


def setup_plain(d, dos):
    """Two files as the archive has them, one edited, one gone, and (in
    long-name mode) a directory."""
    if dos:
        members = [("SAME.TXT", b"same"), ("EDITED.TXT", b"edited"), ("GONE.TXT", b"gone"), ("ALSO.TXT", b"also")]
        zip_of(os.path.join(d, "SAMPLE.ZIP"), members)
        for name, data in members:
            if name != "GONE.TXT":
                write_file(os.path.join(d, name), data + (b"!" if name == "EDITED.TXT" else b""), T)
        return
    members = [("same.txt", b"same"), ("edited.txt", b"edited"), ("gone.txt", b"gone"),
               ("dir/inner.txt", b"inner"), ("dir/kept/x.txt", b"x")]
    zip_of(os.path.join(d, "sample.zip"), members)
    for name, data in members:
        if name != "gone.txt":
            write_file(os.path.join(d, name), data + (b"!" if name == "edited.txt" else b""), T)
    write_file(os.path.join(d, "dir", "kept", "mine.txt"), b"mine", T)


def setup_damaged(d, dos):
    setup_plain(d, dos)
    name = "SAMPLE.ZIP" if dos else "sample.zip"
    with open(os.path.join(d, name), "r+b") as f:
        f.truncate(os.path.getsize(os.path.join(d, name)) - 5)
    os.utime(os.path.join(d, name), (ARCHIVE_TIME, ARCHIVE_TIME))


CASES = [
    # (label, setup, arguments)
    ("long names", setup_plain, ["-l", "sample.zip"]),
    ("long names, test", setup_plain, ["-l", "-t", "sample.zip"]),
    ("long names, force", setup_plain, ["-l", "-f", "sample.zip"]),
    ("long names, delete from the archive", setup_plain, ["-l", "-d", "sample.zip"]),
    ("long names, test of -d", setup_plain, ["-l", "-d", "-t", "sample.zip"]),
    ("long names, damaged archive", setup_damaged, ["-l", "sample.zip"]),
    ("DOS", setup_plain, ["sample"]),
    ("DOS, test", setup_plain, ["sample", "/T"]),
    ("DOS, force", setup_plain, ["sample", "/F"]),
    ("DOS, delete from the archive", setup_plain, ["sample", "/D"]),
]


def text_entry_lines(report, dos):
    """The lines of a text report that tell an entry's or a directory's
    outcome, in order."""
    lines = report.split(b"\r\n" if dos else b"\n")
    return [line for line in lines
            if b" -- " in line and not line.startswith(b"All files") and b" -- ZIPing" not in line
            and not line.startswith((b"sample.zip ", b"SAMPLE.ZIP ", b"Test specified", b"No matching"))]


class JsonAgainstText(unittest.TestCase):
    def setUp(self):
        use_utc()

    def run_case(self, setup, args, dos, json_report):
        d = tempfile.mkdtemp(prefix="korvan-json-")
        self.addCleanup(shutil.rmtree, d, True)
        setup(d, dos)
        code, out, err = run(args + (["--json"] if json_report else []), d)
        return code, out, err, tree(d)

    def test_each_outcome_acts_alike_and_says_the_same(self):
        for label, setup, args in CASES:
            dos = not args[0].startswith("-l")
            with self.subTest(label):
                code_text, text, _, after_text = self.run_case(setup, args, dos, False)
                code_json, out, _, after_json = self.run_case(setup, args, dos, True)
                self.assertEqual(code_json, code_text)
                # The same files left, byte for byte (the archive too).
                strip = {k: v[:3] if v[0] == "file" else v for k, v in after_text.items()}
                self.assertEqual({k: v[:3] if v[0] == "file" else v for k, v in after_json.items()}, strip)
                got = records(self, out)
                self.assertEqual(got[-1]["type"], "summary")
                self.assertEqual(got[-1]["exit_code"], code_text)
                told = [r for r in got if r["type"] in ("entry", "directory")]
                lines = text_entry_lines(text, dos)
                self.assertEqual(len(told), len(lines), (told, lines))
                for r, line in zip(told, lines):
                    self.assertTrue(line.startswith(r["entry"].encode()), (r, line))
                    ending = ENDINGS[(r["type"], r["action"], r.get("reason"))]
                    self.assertTrue(any(line.endswith(e) for e in ending), (r, line))
                    if r.get("difference") in DIFFERENCE_WORDS:
                        self.assertIn(DIFFERENCE_WORDS[r["difference"]], line)
                    if "path" in r and r["type"] == "entry":
                        self.assertIn("size", r)
                        self.assertIn("mtime", r)
                archives = [r for r in got if r["type"] == "archive"]
                self.assertEqual(len(archives), 1)
                self.assertEqual(archives[0]["read_in_full"], setup is not setup_damaged)
                self.assertEqual(archives[0]["processed_in_full"], code_text == 0)
                summary = got[-1]
                self.assertEqual(summary["deleted"], sum(r["action"] == "deleted" for r in told if r["type"] == "entry"))
                self.assertEqual(summary["marked"], sum(r["action"] == "marked" for r in told))
                self.assertEqual(summary["directories_removed"], sum(r["action"] == "removed" for r in told))
                self.assertEqual(summary["archives_not_read_in_full"], int(setup is setup_damaged))

    def test_a_cleaned_archive_says_so(self):
        d = tempfile.mkdtemp(prefix="korvan-json-")
        self.addCleanup(shutil.rmtree, d, True)
        setup_plain(d, False)
        code, out, _ = run(["-l", "-d", "--json", "sample.zip"], d)
        self.assertEqual(code, 0)
        archive = [r for r in records(self, out) if r["type"] == "archive"][0]
        self.assertTrue(archive["cleaned"])
        with zipfile.ZipFile(os.path.join(d, "sample.zip")) as z:
            self.assertEqual(sorted(z.namelist()), ["edited.txt", "gone.txt"])

    def test_an_archive_left_uncleaned_says_why_in_the_reports_words(self):
        for dos, args in ((False, ["-l", "-d", "--json", "sample.zip"]), (True, ["sample", "/D", "--json"])):
            with self.subTest(dos=dos):
                d = tempfile.mkdtemp(prefix="korvan-json-")
                self.addCleanup(shutil.rmtree, d, True)
                setup_plain(d, dos)
                write_file(os.path.join(d, "ZIPFILE.RSP" if dos else "ZipFile.Rsp"), b"mine")
                code, out, _ = run(args, d)
                self.assertEqual(code, 1)
                archive = [r for r in records(self, out) if r["type"] == "archive"][0]
                self.assertEqual((archive["cleaned"], archive["processed_in_full"]), (False, False))
                self.assertEqual(archive["why"], "ZIPing  -- ZipFile.Rsp exists, ZIP file not changed")

    def test_fatal_errors_go_to_standard_error_as_text(self):
        d = tempfile.mkdtemp(prefix="korvan-json-")
        self.addCleanup(shutil.rmtree, d, True)
        for args in (["-l", "--json", "none.zip"], ["none", "--json"]):
            code, out, err = run(args, d)
            self.assertEqual((code, out), (1, b""))
            self.assertEqual(err, b"korvan: No file found matching file specification\n")

    def test_json_asks_no_questions(self):
        d = tempfile.mkdtemp(prefix="korvan-json-")
        self.addCleanup(shutil.rmtree, d, True)
        setup_plain(d, False)
        before = tree(d)
        # -v, and DOS mode's /V after the template alike.
        for args in (["-l", "-v", "--json", "sample.zip"], ["--json", "sample", "/V"]):
            with self.subTest(args=args):
                code, out, err = run(args, d)
                self.assertEqual((code, out), (1, b""))
                self.assertIn(b"--json cannot be used with -v", err)
                self.assertEqual(tree(d), before)


class NamesInJson(TempDirTest):
    def setUp(self):
        super().setUp()
        use_utc()

    def test_names_keep_their_bytes(self):
        names = [b"bad\xff.txt", b"line\nbreak.txt", b"esc\x1b[2J.txt", "caf\u00e9 \u2603.txt".encode(), b"tab\t.txt"]
        zip_of(self.path("names.zip"), [(n, b"data") for n in names])
        root = os.fsencode(self.dir)
        for n in names:
            with open(os.path.join(root, n), "wb") as f:
                f.write(b"data")
            os.utime(os.path.join(root, n), (T, T))
        code, out, _ = run(["-l", "--json", "names.zip"], self.dir)
        self.assertEqual(code, 0)
        got = [r for r in records(self, out) if r["type"] == "entry"]
        self.assertEqual(len(got), len(names))
        for r, raw in zip(got, names):
            self.assertEqual(r["action"], "deleted", r)
            if b"\xff" in raw:
                self.assertEqual(base64.b64decode(r["entry_base64"]), raw)
                self.assertEqual(base64.b64decode(r["path_base64"]), raw)
                self.assertEqual(r["entry"], raw.decode("utf-8", "replace"))
            else:
                self.assertNotIn("entry_base64", r)
                self.assertEqual(r["entry"].encode("utf-8"), raw)
                self.assertEqual(r["path"].encode("utf-8"), raw)
            self.assertFalse(os.path.lexists(os.path.join(root, raw)))


class SummaryAndProgress(TempDirTest):
    def setUp(self):
        super().setUp()
        use_utc()
        os.makedirs(self.path("work"))

    SUMMARY = (b"korvan: 3 files deleted, 0 moved to trash, 0 entries marked, 0 directories removed\n"
               b"korvan: kept 0 changed, 1 not found, 1 differing, 0 for other reasons\n"
               b"korvan: 1 archives read in full, 0 not\n")

    def fresh(self):
        work = self.path("work")
        shutil.rmtree(work)
        os.makedirs(work)
        setup_plain(work, False)
        return work

    def test_summary_on_a_terminal_or_when_asked_and_stdout_unchanged(self):
        code, plain, err = run(["-l", "sample.zip"], self.fresh())
        self.assertEqual((code, err), (0, b""))
        code, asked, err = run(["-l", "--summary", "sample.zip"], self.fresh())
        self.assertEqual((code, asked, err), (0, plain, self.SUMMARY))
        code, on_terminal, screen = run_with_terminal(["-l", "sample.zip"], self.fresh(),
                                                      {"KORVAN_PROGRESS_AFTER_MS": "3600000"})
        self.assertEqual((code, on_terminal), (0, plain))
        self.assertEqual(screen.replace(CLEAR, b"").replace(b"\r\n", b"\n"), self.SUMMARY)
        # Under --json too, the summary goes to standard error alone.
        code, out, err = run(["-l", "--json", "--summary", "sample.zip"], self.fresh())
        self.assertEqual((code, err), (0, self.SUMMARY))
        records(self, out)

    def test_progress_shows_on_a_terminal_after_the_threshold_and_is_cleared(self):
        code, plain, err = run(["-l", "sample.zip"], self.fresh(), {"KORVAN_PROGRESS_AFTER_MS": "0"})
        self.assertEqual((code, err), (0, b""))  # no terminal: no progress
        code, out, screen = run_with_terminal(["-l", "sample.zip"], self.fresh(), {"KORVAN_PROGRESS_AFTER_MS": "0"})
        self.assertEqual((code, out), (0, plain))
        self.assertIn(b"\rkorvan: sample.zip: 0 entries compared, 0 acted on\x1b[K", screen)
        # Cleared before the summary, which stands alone at the end.
        shown, _, rest = screen.rpartition(b"\r\x1b[K")
        self.assertIn(b"entries compared", shown)
        self.assertEqual(rest.replace(b"\r\n", b"\n"), self.SUMMARY)

    def test_dos_mode_shows_progress_too_and_its_report_stays_byte_for_byte(self):
        dos = self.path("dos")
        os.makedirs(dos)
        setup_plain(dos, True)
        before = tree(dos)
        code, plain, err = run(["sample", "/T"], dos, {"KORVAN_PROGRESS_AFTER_MS": "0"})
        self.assertEqual((code, err), (0, b""))
        code, out, screen = run_with_terminal(["sample", "/T"], dos, {"KORVAN_PROGRESS_AFTER_MS": "0"})
        self.assertEqual((code, out), (0, plain))
        self.assertIn(b"\rkorvan: SAMPLE.ZIP: 0 entries compared, 0 acted on\x1b[K\r\x1b[K", screen)
        self.assertEqual(tree(dos), before)

    def test_no_progress_before_the_threshold(self):
        code, _, screen = run_with_terminal(["-l", "sample.zip"], self.fresh(), {"KORVAN_PROGRESS_AFTER_MS": "3600000"})
        self.assertEqual(code, 0)
        self.assertNotIn(b"entries compared", screen)

    def test_progress_is_cleared_before_each_report_line_on_the_same_terminal(self):
        code, plain, _ = run(["-l", "sample.zip"], self.fresh())
        code, _, screen = run_with_terminal(["-l", "sample.zip"], self.fresh(), {"KORVAN_PROGRESS_AFTER_MS": "0"},
                                            stdout_to_terminal=True)
        self.assertEqual(code, 0)
        self.assertIn(b"entries compared", screen)
        # Each status line is taken away ("\r", erase to the end) before the
        # report goes on: without them the screen is the report, then the
        # summary.
        cleaned = re.sub(rb"\rkorvan: [^\r\n]*?\x1b\[K", b"", screen).replace(b"\r\x1b[K", b"")
        cleaned = cleaned.replace(CLEAR, b"").replace(b"\r\n", b"\n")
        self.assertEqual(cleaned, plain + self.SUMMARY)


if __name__ == "__main__":
    unittest.main()
