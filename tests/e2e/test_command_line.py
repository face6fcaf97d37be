"""The command line as a POSIX user writes it, the exit code of every way a
run can end, and an installed tree."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile

from korvan_e2e import (ARCHIVE_TIME, BIN_DIR, DONE, DT, KORVAN, MARKED, T, TempDirTest, entry_line, heading,
                        python_zip, snapshot, use_utc, write_file)
from korvan_e2e import stored_zip

use_utc()

UNKNOWN = b'korvan: unknown option "%s" (korvan --help lists the options)\n'
NO_MATCH = b"\a\r\nNo file found matching file specification\r\n\r\n"
NOTE = (b'korvan: only the first template, "a.zip", is used; "b.zip" is passed over. Put a template in quotes '
        b"(korvan '*.zip') so that korvan expands it\n")


def env_without_comspec(**extra):
    env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
    env["TZ"] = "UTC"
    env.update(extra)
    return env


def run(args, cwd, env=None, program=KORVAN, stdout=subprocess.PIPE):
    p = subprocess.run([program] + list(args), cwd=cwd, env=env or env_without_comspec(), stdin=subprocess.DEVNULL,
                       stdout=stdout, stderr=subprocess.PIPE, timeout=120, start_new_session=True)
    return p.returncode, p.stdout, p.stderr


def entries(path):
    with zipfile.ZipFile(path) as z:
        return [i.filename for i in z.infolist()]


class Sample(TempDirTest):
    """SAMPLE.ZIP of A.TXT, B.TXT and C.TXT; A and B lie beside it unchanged."""

    def make(self):
        python_zip(self.path("SAMPLE.ZIP"), [("A.TXT", b"aaa", DT), ("B.TXT", b"bbbb", DT), ("C.TXT", b"cc", DT)])
        os.utime(self.path("SAMPLE.ZIP"), (ARCHIVE_TIME, ARCHIVE_TIME))
        write_file(self.path("A.TXT"), b"aaa", T)
        write_file(self.path("B.TXT"), b"bbbb", T)

    def reset(self):
        shutil.rmtree(self.dir)
        os.mkdir(self.dir)
        self.make()


class OptionForms(Sample):
    def outcome(self, args):
        """The exit code, report and standard error of a run, the files left
        beside the archive and the entries left in it."""
        self.reset()
        code, out, err = run(args, self.dir)
        files = sorted(n for n in os.listdir(self.dir) if n.endswith(".TXT"))
        return code, out, err, files, entries(self.path("SAMPLE.ZIP"))

    def test_each_spelling_and_position_acts_as_its_slash_option(self):
        # The slash forms' reports are checked byte for byte elsewhere; here
        # each dash form must do exactly what its slash form does.
        cases = [
            (["sample", "-T"], ["sample", "/T"]),
            (["sample", "--test"], ["sample", "/T"]),
            (["-t", "sample"], ["sample", "/T"]),
            (["-v", "sample"], ["sample", "/V"]),
            (["sample", "-V"], ["sample", "/V"]),
            (["--verify", "sample"], ["sample", "/V"]),
            (["-f", "sample"], ["sample", "/F"]),
            (["sample", "-F", "--force"], ["sample", "/F"]),
            (["sample", "-d"], ["sample", "/D"]),
            (["-D", "sample"], ["sample", "/D"]),
            (["--delete", "sample"], ["sample", "/D"]),
            (["-td", "sample"], ["sample", "/T", "/D"]),
            (["-D", "sample", "/t"], ["sample", "/T", "/D"]),
            (["-vf", "sample", "--test"], ["sample", "/V", "/F", "/T"]),
            (["--", "sample"], ["sample"]),
            (["-t", "--", "sample", "/d"], ["sample", "/T", "/D"]),
        ]
        for args, slash in cases:
            with self.subTest(args=args):
                self.assertEqual(self.outcome(args), self.outcome(slash))
        # The fault that a dash option was passed over: a test run deletes nothing.
        code, out, err, files, left = self.outcome(["sample", "--test"])
        self.assertEqual((code, err, files, len(left)), (0, b"", ["A.TXT", "B.TXT"], 3))
        self.assertTrue(out.endswith(b"\r\nTest specified -- directory files not deleted\r\n" + DONE), out)
        code, out, err, files, left = self.outcome(["sample", "-d"])
        self.assertEqual((code, err, files, left), (0, b"", ["A.TXT", "B.TXT"], ["C.TXT"]))

    def test_unknown_dash_option_and_option_word_as_template_touch_nothing(self):
        cases = [
            (["sample", "-x"], b"", UNKNOWN % b"-x"),
            (["-x", "sample", "/D"], b"", UNKNOWN % b"-x"),
            (["sample", "--crc"], b"", b'korvan: unknown option "--crc" without -l (korvan --help lists the options)\n'),
            (["sample", "--tset"], b"", UNKNOWN % b"--tset"),
            (["/D", "sample"], NO_MATCH, b""),
            (["-f", "/D"], NO_MATCH, b""),
            (["/t", "sample", "/d"], NO_MATCH, b""),
        ]
        for args, out_expected, err_expected in cases:
            with self.subTest(args=args):
                self.reset()
                # A root-level archive would be D.ZIP; a file of that name in
                # the working directory shows that no search took place.
                shutil.copy(self.path("SAMPLE.ZIP"), self.path("D.ZIP"))
                before = snapshot(self.dir)
                code, out, err = run(args, self.dir)
                self.assertEqual((code, out, err), (1, out_expected, err_expected))
                self.assertEqual(snapshot(self.dir), before)

    def test_a_second_template_is_noted_on_standard_error(self):
        for name in ("A.ZIP", "B.ZIP"):
            python_zip(self.path(name), [(name[0] + ".TXT", b"x", DT)])
            write_file(self.path(name[0] + ".TXT"), b"x", T)
        code, alone, err = run(["a.zip", "/T"], self.dir)
        self.assertEqual((code, err), (0, b""))
        code, out, err = run(["a.zip", "b.zip", "/T"], self.dir)
        self.assertEqual((code, out, err), (0, alone, NOTE), "the report is unchanged")
        self.assertTrue(os.path.exists(self.path("B.TXT")))

    def test_version(self):
        self.assertEqual(run(["--version"], self.dir), (0, b"KORVAN 1.0 -- ZIP archive cleanup\r\n", b""))


class ExitCodes(Sample):
    """0 only when every archive was processed in full."""

    def incomplete(self):
        data = bytearray(open(self.path("SAMPLE.ZIP"), "rb").read())
        struct.pack_into("<HH", data, data.rfind(b"PK\x05\x06") + 8, 4, 4)  # one entry more than there is
        open(self.path("SAMPLE.ZIP"), "wb").write(bytes(data))

    def all_present(self):
        write_file(self.path("C.TXT"), b"cc", T)

    def read_only_directory(self):
        os.mkdir(self.path("RO.ZIP"))
        os.chmod(self.path("RO.ZIP"), 0o555)  # a directory with another attribute is listed, not opened

    def response_file_archive(self):
        os.rename(self.path("SAMPLE.ZIP"), self.path("ZIPFILE.RSP"))

    def too_many(self):
        stored_zip(self.path("SAMPLE.ZIP"), [("d%05d/A.TXT" % i, b"aaa") for i in range(65536)])

    def test_each_way_a_run_ends(self):
        false = shutil.which("false")
        cases = [
            # (what, change, arguments, environment, exit code)
            ("every file deleted", None, ["sample"], {}, 0),
            ("test mode", None, ["sample", "/T"], {}, 0),
            ("entries removed", None, ["sample", "/D"], {}, 0),
            ("archive deleted whole", self.all_present, ["sample", "/D"], {}, 0),
            ("nothing to remove", None, ["sample", "/D", "/T"], {}, 0),
            ("usage screen", None, [], {}, 0),
            ("no archive matches", None, ["missing"], {}, 1),
            ("an unknown option", None, ["sample", "-q"], {}, 1),
            ("an option word as template", None, ["/D"], {}, 1),
            ("the archive cannot be opened", self.read_only_directory, ["ro"], {}, 1),
            ("no central directory", lambda: write_file(self.path("SAMPLE.ZIP"), b"no archive"), ["sample"], {}, 1),
            ("an incomplete table", self.incomplete, ["sample", "/T"], {}, 1),
            ("more entries than compared", self.too_many, ["sample", "/T"], {}, 1),
            ("the archiver fails", None, ["sample", "/D"], {"COMSPEC": false}, 1),
            ("the interpreter is missing", None, ["sample", "/D"], {"COMSPEC": self.path("none")}, 1),
            ("the cleanup is skipped for safety", self.response_file_archive, ["zipfile.rsp", "/D"], {}, 1),
        ]
        for what, change, args, env, expected in cases:
            with self.subTest(what):
                self.reset()
                if change:
                    change()
                code, out, _ = run(args, self.dir, env=env_without_comspec(**env))
                self.assertEqual(code, expected, out[-400:])

    def test_a_runtime_error_keeps_its_number(self):
        self.make()
        with open("/dev/full", "wb") as full:
            code, _, _ = run(["sample", "/T"], self.dir, stdout=full)
        self.assertEqual(code, 101)


class EmptyArchives(TempDirTest):
    """A valid archive of no entry, an end record alone, in DOS mode: no
    heading and no entry line, exit code 0, and nothing touched."""

    ARCHIVES = {
        "without a comment": b"PK\x05\x06" + bytes(18),
        "with a comment": b"PK\x05\x06" + bytes(16) + struct.pack("<H", 15) + b"nothing in here",
    }
    RUNS = [
        ([], b"\r\n" + DONE),
        (["/T"], b"\r\n\r\nTest specified -- directory files not deleted\r\n" + DONE),
        (["/D"], b"\r\n\r\nNo matching files in ZIP to delete\r\n" + DONE),
        (["/D", "/T"], b"\r\n\r\nTest specified -- ZIP file not changed\r\n" + DONE),
    ]

    def test_reported_as_empty_and_left_alone(self):
        for what, data in self.ARCHIVES.items():
            for switches, report in self.RUNS:
                with self.subTest(what, switches=switches):
                    shutil.rmtree(self.dir)
                    os.mkdir(self.dir)
                    write_file(self.path("EMPTY.ZIP"), data, ARCHIVE_TIME)
                    with zipfile.ZipFile(self.path("EMPTY.ZIP")) as z:
                        self.assertEqual(z.namelist(), [], "another reader finds it valid and empty")
                    # Files that an archive of these names would hold.
                    write_file(self.path("EMPTY.TXT"), b"", T)
                    write_file(self.path("A.TXT"), b"aaa", T)
                    before = snapshot(self.dir)
                    code, out, err = run(["empty"] + switches, self.dir)
                    self.assertEqual(out, report)
                    self.assertEqual((code, err), (0, b""))
                    self.assertEqual(snapshot(self.dir), before)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["A.TXT", "EMPTY.TXT", "EMPTY.ZIP"])

class Installed(Sample):
    """cmake --install into a prefix: korvan alone in bin/, the stand-ins in
    libexec/korvan, found from there wherever the tree is moved."""

    def install(self, prefix):
        subprocess.run(["cmake", "--install", BIN_DIR, "--prefix", prefix], check=True, capture_output=True,
                       timeout=120)

    def test_install_then_clean_an_archive_with_comspec_unset(self):
        root = tempfile.mkdtemp(prefix="korvan-install-")
        self.addCleanup(shutil.rmtree, root, True)
        prefix = os.path.join(root, "first")
        self.install(prefix)
        installed = sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, fs in os.walk(prefix) for f in fs)
        self.assertEqual(installed, ["bin/korvan", "libexec/korvan/korvan-command", "libexec/korvan/pkzip",
                                     "share/bash-completion/completions/korvan", "share/fish/vendor_completions.d/korvan.fish",
                                     "share/man/man1/korvan.1", "share/zsh/vendor-completions/_korvan"])
        moved = os.path.join(root, "moved")
        os.rename(prefix, moved)  # no path is compiled in
        korvan = os.path.join(moved, "bin", "korvan")
        # Neither the build tree nor the working directory may supply a
        # stand-in: PATH holds system directories alone, and the working
        # directory holds traps of both names.
        path = "/usr/bin:/bin"
        for trap in ("korvan-command", "pkzip"):
            write_file(self.path(trap), b"#!/bin/sh\ntouch TRAP-RAN\nexit 0\n")
            os.chmod(self.path(trap), 0o755)
        for env in (env_without_comspec(PATH=path), env_without_comspec(PATH=path, COMSPEC="korvan-command")):
            with self.subTest(comspec=env.get("COMSPEC")):
                python_zip(self.path("SAMPLE.ZIP"), [("A.TXT", b"aaa", DT), ("C.TXT", b"cc", DT)])
                os.utime(self.path("SAMPLE.ZIP"), (ARCHIVE_TIME, ARCHIVE_TIME))
                write_file(self.path("A.TXT"), b"aaa", T)
                code, out, err = run(["sample", "-d"], self.dir, env=env, program=korvan)
                self.assertEqual((code, err), (0, b""), out)
                self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", MARKED)
                                 + entry_line("C.TXT", " -- Matching file not found")
                                 + b"\r\nSAMPLE.ZIP   -- ZIPing  done.\r\n" + DONE)
                self.assertEqual(entries(self.path("SAMPLE.ZIP")), ["C.TXT"])
                self.assertEqual(os.stat(self.path("SAMPLE.ZIP")).st_mtime, ARCHIVE_TIME)
                self.assertTrue(os.path.exists(self.path("A.TXT")))
                self.assertFalse(os.path.exists(self.path("TRAP-RAN")), "nothing from the working directory ran")


if __name__ == "__main__":
    unittest.main()
