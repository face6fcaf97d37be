"""The Debian package (KORVAN_DEB, built by scripts/package-deb.sh), unpacked
with dpkg-deb -x into a temporary root: its files, its dependencies, the
programs run from there as an installed korvan runs (the stand-ins found in
/usr/libexec/korvan beside /usr/bin, nothing from PATH or the working
directory), and the shell completions of its options and archive names.
Run by scripts/check-deb.sh."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from korvan_e2e import (ARCHIVE_TIME, DONE, DT, MARKED, T, TempDirTest, entry_line, heading,  # noqa: E402
                        python_zip, snapshot, write_file)

DEB = os.environ.get("KORVAN_DEB", "")
TIMEOUT = 60

FILES = [
    "usr/bin/korvan",
    "usr/libexec/korvan/korvan-command",
    "usr/libexec/korvan/pkzip",
    "usr/share/bash-completion/completions/korvan",
    "usr/share/doc/korvan/changelog.gz",
    "usr/share/doc/korvan/copyright",
    "usr/share/fish/vendor_completions.d/korvan.fish",
    "usr/share/man/man1/korvan.1.gz",
    "usr/share/zsh/vendor-completions/_korvan",
]


def setUpModule():
    global ROOT
    if not os.path.isfile(DEB):
        raise RuntimeError("KORVAN_DEB names no package: %r (scripts/check-deb.sh sets it)" % DEB)
    ROOT = tempfile.mkdtemp(prefix="korvan-deb-")
    subprocess.run(["dpkg-deb", "-x", DEB, ROOT], check=True, timeout=TIMEOUT)


def tearDownModule():
    shutil.rmtree(ROOT, True)


def installed(rel):
    return os.path.join(ROOT, rel)


def help_options():
    """Every dash option the usage screen names."""
    out = subprocess.run([installed("usr/bin/korvan"), "--help"], capture_output=True, check=True,
                         timeout=TIMEOUT).stdout.decode("cp437")
    host = out[out.index("ON THIS SYSTEM"):]
    return sorted(set(re.findall(r"(?<![\w(-])(--?[a-zA-Z][a-zA-Z-]*)(?=[,\s]|$)", host)))


class Contents(unittest.TestCase):
    def test_the_files_and_their_modes(self):
        found = sorted(os.path.relpath(os.path.join(d, f), ROOT) for d, _, fs in os.walk(ROOT) for f in fs)
        self.assertEqual(found, FILES)
        for rel in FILES:
            mode = os.stat(installed(rel)).st_mode & 0o7777
            self.assertEqual(mode, 0o755 if "/bin/" in rel or "/libexec/" in rel else 0o644, rel)

    def test_depends_on_the_package_of_every_library_a_program_needs(self):
        # The libraries a program names itself (its NEEDED entries); those
        # that they load in turn come with their own packages' Depends.
        depends = subprocess.run(["dpkg-deb", "-f", DEB, "Depends"], capture_output=True, text=True, check=True,
                                 timeout=TIMEOUT).stdout
        named = {d.strip().split(" ")[0] for d in depends.split(",") if d.strip()}
        for rel in ("usr/bin/korvan", "usr/libexec/korvan/korvan-command", "usr/libexec/korvan/pkzip"):
            dynamic = subprocess.run(["readelf", "-d", installed(rel)], capture_output=True, text=True,
                                     timeout=TIMEOUT).stdout
            needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(\S+)\]", dynamic))
            ldd = subprocess.run(["ldd", installed(rel)], capture_output=True, text=True, timeout=TIMEOUT).stdout
            for soname, path in re.findall(r"^\s*(\S+) => (/\S+)", ldd, re.M):
                if soname not in needed:
                    continue
                owners = subprocess.run(["dpkg", "-S", "*/" + soname], capture_output=True, text=True,
                                        timeout=TIMEOUT).stdout
                packages = {line.split(":")[0] for line in owners.splitlines()
                            if os.path.realpath(line.split(": ", 1)[1]) == os.path.realpath(path)}
                with self.subTest(program=rel, library=soname):
                    self.assertTrue(packages, "no package owns %s" % path)
                    self.assertTrue(packages & named, "Depends (%s) names none of %s" % (depends.strip(), packages))

    def test_the_man_page_and_the_changelog_are_compressed_without_a_time_stamp(self):
        for rel in ("usr/share/man/man1/korvan.1.gz", "usr/share/doc/korvan/changelog.gz"):
            with open(installed(rel), "rb") as f:
                header = f.read(8)
            self.assertEqual(header[:2], b"\x1f\x8b", rel)
            self.assertEqual(header[4:8], b"\0\0\0\0", rel)


class RunFromThePackage(TempDirTest):
    """korvan in the unpacked /usr/bin, with COMSPEC unset and PATH holding
    system directories alone, and traps of both stand-ins' names in the
    working directory: the archiver must come from /usr/libexec/korvan."""

    def run_installed(self, args):
        env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
        env.update(TZ="UTC", PATH="/usr/bin:/bin")
        p = subprocess.run([installed("usr/bin/korvan")] + args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=TIMEOUT, start_new_session=True)
        return p.returncode, p.stdout, p.stderr

    def setUp(self):
        super().setUp()
        for trap in ("korvan-command", "pkzip"):
            write_file(self.path(trap), b"#!/bin/sh\ntouch TRAP-RAN\nexit 0\n")
            os.chmod(self.path(trap), 0o755)
        python_zip(self.path("SAMPLE.ZIP"), [("A.TXT", b"aaa", DT), ("B.TXT", b"bbbb", DT), ("C.TXT", b"cc", DT)])
        os.utime(self.path("SAMPLE.ZIP"), (ARCHIVE_TIME, ARCHIVE_TIME))
        write_file(self.path("A.TXT"), b"aaa", T)
        write_file(self.path("B.TXT"), b"bbbb", T)

    def test_archive_cleanup_removes_the_entries_whose_files_are_there(self):
        before = snapshot(self.dir)
        code, out, err = self.run_installed(["sample", "/D"])
        self.assertEqual((code, err), (0, b""), out)
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", MARKED)
                         + entry_line("B.TXT", MARKED) + entry_line("C.TXT", " -- Matching file not found")
                         + b"\r\nSAMPLE.ZIP   -- ZIPing  done.\r\n" + DONE)
        with zipfile.ZipFile(self.path("SAMPLE.ZIP")) as z:
            self.assertEqual(z.namelist(), ["C.TXT"])
            self.assertEqual(z.read("C.TXT"), b"cc")
        self.assertEqual(os.stat(self.path("SAMPLE.ZIP")).st_mtime, ARCHIVE_TIME)
        after = snapshot(self.dir)
        del before["SAMPLE.ZIP"], after["SAMPLE.ZIP"]
        self.assertEqual(after, before, "the files beside the archive are unchanged, no list is left")
        self.assertFalse(os.path.exists(self.path("TRAP-RAN")), "nothing from the working directory ran")

    def test_directory_cleanup_deletes_the_unchanged_files(self):
        before = snapshot(self.dir)
        code, out, err = self.run_installed(["sample"])
        self.assertEqual((code, err), (0, b""), out)
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", " -- File deleted")
                         + entry_line("B.TXT", " -- File deleted")
                         + entry_line("C.TXT", " -- Matching file not found") + DONE)
        del before["A.TXT"], before["B.TXT"]
        self.assertEqual(snapshot(self.dir), before)


class Completions(unittest.TestCase):
    """Each shell's completion, as installed, offers every dash option of the
    usage screen, and archive names (any case) and directories for the
    template: ZIP archives in DOS mode, archives of every format read with
    -l."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvan-complete-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        for name in ("a.zip", "B.ZIP", "notes.txt", "c.tar.gz", "D.7Z"):
            write_file(os.path.join(self.dir, name), b"")
        os.mkdir(os.path.join(self.dir, "sub"))

    def need(self, path):
        """The shells come from scripts/deps.sh's test set: without one, the
        test fails rather than pass unchecked."""
        if not path or not os.path.exists(path):
            self.fail("bash-completion, zsh and fish are needed (scripts/deps.sh installs them)")

    def shell(self, argv):
        return subprocess.run(argv, cwd=self.dir, capture_output=True, text=True, check=True, timeout=TIMEOUT,
                              stdin=subprocess.DEVNULL).stdout

    def test_every_file_names_every_option_of_the_usage_screen(self):
        options = help_options()
        self.assertIn("--long-names", options)
        for rel in ("usr/share/bash-completion/completions/korvan", "usr/share/zsh/vendor-completions/_korvan",
                    "usr/share/fish/vendor_completions.d/korvan.fish"):
            with open(installed(rel)) as f:
                text = f.read()
            for option in options:
                with self.subTest(rel, option=option):
                    if rel.endswith(".fish"):  # fish names an option without its dashes
                        form = "-l " if option.startswith("--") else "-s "
                        self.assertRegex(text, r"%s%s(?![\w-])" % (form, re.escape(option.lstrip("-"))))
                    else:
                        self.assertRegex(text, r"(?<![\w-])%s(?![\w-])" % re.escape(option))

    def bash(self, words):
        script = ('source /usr/share/bash-completion/bash_completion; source "$1"; shift; '
                  'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; '
                  '_korvan korvan "${COMP_WORDS[-1]}" "${COMP_WORDS[-2]}"; printf "%s\\n" "${COMPREPLY[@]}"')
        out = self.shell(["bash", "-c", script, "bash", installed("usr/share/bash-completion/completions/korvan"),
                          "korvan"] + words)
        return sorted(line for line in out.splitlines() if line)

    def fish(self, line):
        out = self.shell(["fish", "--no-config", "-c", 'source $argv[1]; complete -C $argv[2]',
                          installed("usr/share/fish/vendor_completions.d/korvan.fish"), line])
        return sorted(line.split("\t")[0] for line in out.splitlines())

    def test_bash(self):
        self.need("/usr/share/bash-completion/bash_completion")
        self.assertEqual(self.bash(["--"]), ["--", "--content", "--crc", "--delete", "--force", "--help", "--json",
                                             "--long-names", "--summary", "--test", "--trash", "--verify", "--version"])
        self.assertEqual(self.bash([""]), ["B.ZIP", "a.zip", "sub"])
        self.assertEqual(self.bash(["-l", ""]), ["B.ZIP", "D.7Z", "a.zip", "c.tar.gz", "sub"])
        self.assertEqual(self.bash(["-tl", "--crc", ""]), ["B.ZIP", "D.7Z", "a.zip", "c.tar.gz", "sub"])
        self.assertEqual(self.bash(["sample", "/"]), ["/D", "/F", "/T", "/V"])
        self.assertEqual(self.bash(["sample", "/t"]), ["/T"])

    def test_fish(self):
        self.need(shutil.which("fish"))
        self.assertEqual(self.fish("korvan --"), ["--content", "--crc", "--delete", "--force", "--help", "--json",
                                                  "--long-names", "--summary", "--test", "--trash", "--verify",
                                                  "--version"])
        self.assertEqual(self.fish("korvan "), ["/D", "/F", "/T", "/V", "B.ZIP", "a.zip", "sub/"])
        self.assertEqual(self.fish("korvan -l s"), ["sub/"])
        self.assertEqual(self.fish("korvan -l "), ["B.ZIP", "D.7Z", "a.zip", "c.tar.gz", "sub/"])
        self.assertEqual(self.fish("korvan --long-names --content "), ["B.ZIP", "D.7Z", "a.zip", "c.tar.gz", "sub/"])

    def test_zsh_reads_it(self):
        self.need(shutil.which("zsh"))
        self.shell(["zsh", "-n", installed("usr/share/zsh/vendor-completions/_korvan")])
        with open(installed("usr/share/zsh/vendor-completions/_korvan")) as f:
            self.assertEqual(f.readline(), "#compdef korvan\n")


if __name__ == "__main__":
    unittest.main()
