"""End-to-end tests of korvan.exe and pkzip.exe under Wine.

The archives are made on the Linux side by Info-ZIP zip; korvan.exe runs in
a temporary directory (Wine's drive Z:), and /D runs the archiver through
Wine's own cmd.exe, which finds pkzip.exe beside korvan.exe.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

BIN_DIR = os.environ.get("KORVAN_BIN_DIR", "")
WINE_RUN = os.environ.get("KORVAN_WINE_RUN", "")
KORVAN = os.path.join(BIN_DIR, "korvan.exe")

DONE = b"\r\n\r\nProcessing done.\r\n\r\n"
TIME = "2022-06-07 08:09:10"


def line(name, *texts):
    """A report line: the name filled with blanks to 12 columns, then the texts."""
    return name.encode("cp437").ljust(12, b" ") + b"".join(t.encode("cp437") for t in texts) + b"\r\n"


def heading(archive_name, where="current directory"):
    return ("\r\nComparing %s to files in %s\r\n\r\n" % (archive_name, where)).encode("cp437")


def environment():
    env = dict(os.environ)
    env["TZ"] = "UTC"
    env["WINEDEBUG"] = "-all"
    return env


@unittest.skipUnless(WINE_RUN and os.path.exists(KORVAN) and shutil.which("zip"), "needs Wine, korvan.exe and zip")
class UnderWine(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvan-wine-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def files(self, names, data=None):
        for name in names:
            full = self.path(name)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data if data is not None else ("bytes of %s\n" % name).encode())
            subprocess.run(["touch", "-d", TIME, full], check=True, env=environment())

    def zip(self, archive, names, cwd=None):
        subprocess.run(["zip", "-q", "-X", "-r", archive] + list(names), cwd=cwd or self.dir, check=True,
                       env=environment())

    def entries(self, archive):
        out = subprocess.run(["unzip", "-Z1", self.path(archive)], stdout=subprocess.PIPE, check=True).stdout
        return out.decode().split()

    def korvan(self, *args, env=None):
        full = environment()
        full.update(env or {})
        p = subprocess.run([WINE_RUN, KORVAN] + list(args), cwd=self.dir, env=full,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return p.returncode, p.stdout

    def listing(self):
        found = {}
        for root, _dirs, names in os.walk(self.dir):
            for name in names:
                full = os.path.join(root, name)
                with open(full, "rb") as f:
                    found[os.path.relpath(full, self.dir)] = (f.read(), os.lstat(full).st_mtime_ns)
        return found

    def short_name(self, long_name):
        """The 8.3 name that Wine gives a long one, as cmd.exe's dir /x shows it."""
        p = subprocess.run([WINE_RUN, "cmd.exe", "/c", "dir", "/x"], cwd=self.dir, env=environment(),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        for text in p.stdout.decode("utf-8", "replace").splitlines():
            if text.rstrip().endswith(" " + long_name):
                words = text[: -len(long_name)].split()
                return words[-1]
        self.fail("dir /x does not show %r: %r" % (long_name, p.stdout))

    def three_file_archive(self, archive="ARC.ZIP"):
        """A.TXT and B.TXT stay beside the archive; C.TXT is gone."""
        self.files(["A.TXT", "B.TXT", "C.TXT"])
        self.zip(archive, ["A.TXT", "B.TXT", "C.TXT"])
        os.remove(self.path("C.TXT"))

    def test_directory_cleanup_deletes_the_files_that_came_out_of_the_archive(self):
        self.three_file_archive()
        archive = self.listing()["ARC.ZIP"]
        code, out = self.korvan("arc")
        self.assertEqual(code, 0)
        self.assertEqual(out, heading("ARC.ZIP") + line("A.TXT", " -- File deleted") + line("B.TXT", " -- File deleted")
                         + line("C.TXT", " -- Matching file not found") + DONE)
        self.assertEqual(self.listing(), {"ARC.ZIP": archive})

    def test_test_mode_reports_and_changes_nothing(self):
        self.three_file_archive()
        before = self.listing()
        code, out = self.korvan("ARC", "/T")
        self.assertEqual(code, 0)
        found = " -- File found, but NOT deleted from directory"
        self.assertEqual(out, heading("ARC.ZIP") + line("A.TXT", found) + line("B.TXT", found)
                         + line("C.TXT", " -- Matching file not found")
                         + b"\r\nTest specified -- directory files not deleted\r\n" + DONE)
        self.assertEqual(self.listing(), before)

    def test_clean_with_some_entries_marked_removes_them_through_cmd_and_pkzip(self):
        self.three_file_archive()
        files = {k: v for k, v in self.listing().items() if k != "ARC.ZIP"}
        code, out = self.korvan("ARC", "/D")
        self.assertEqual(code, 0, out)
        marked = " -- File marked for deletion"
        self.assertEqual(out, heading("ARC.ZIP") + line("A.TXT", marked) + line("B.TXT", marked)
                         + line("C.TXT", " -- Matching file not found") + b"\r\n" + line("ARC.ZIP", " -- ZIPing  done.")
                         + DONE)
        self.assertEqual(self.entries("ARC.ZIP"), ["C.TXT"])
        after = self.listing()
        self.assertEqual({k: v for k, v in after.items() if k != "ARC.ZIP"}, files)
        self.assertFalse([n for n in os.listdir(self.dir) if n.upper().endswith(".TMP") or n.upper() == "ZIPFILE.RSP"])

    def test_clean_with_every_entry_marked_deletes_the_archive(self):
        self.files(["A.TXT", "B.TXT"])
        self.zip("ALL.ZIP", ["A.TXT", "B.TXT"])
        files = {k: v for k, v in self.listing().items() if k != "ALL.ZIP"}
        code, out = self.korvan("all", "/d")
        self.assertEqual(code, 0, out)
        marked = " -- File marked for deletion"
        self.assertEqual(out, heading("ALL.ZIP") + line("A.TXT", marked) + line("B.TXT", marked)
                         + b"\r\nAll files in ZIP file match -- ZIP file is deleted\r\n" + DONE)
        self.assertEqual(self.listing(), files)

    def test_a_long_named_archive_is_found_and_cleaned_through_its_short_name(self):
        self.three_file_archive("My Long Archive.zip")
        short = self.short_name("My Long Archive.zip")
        self.assertRegex(short, r"^[A-Z0-9_]{1,8}~[A-Z0-9]+\.ZIP$")
        before = self.listing()
        code, out = self.korvan("*.zip", "/T")
        self.assertEqual(code, 0)
        self.assertTrue(out.startswith(heading(short)), out)
        self.assertEqual(self.listing(), before)
        code, out = self.korvan(short.lower()[: short.index(".")], "/D")
        self.assertEqual(code, 0, out)
        self.assertIn(b"\r\n" + line(short, " -- ZIPing  done."), out)
        self.assertEqual(self.entries("My Long Archive.zip"), ["C.TXT"])

    def test_a_read_only_file_stops_the_run_with_runtime_error_5(self):
        self.three_file_archive()
        os.chmod(self.path("A.TXT"), 0o444)
        before = self.listing()
        code, out = self.korvan("ARC")
        self.assertEqual(code, 5, out)
        self.assertRegex(out, re.compile(re.escape(heading("ARC.ZIP") + b"A.TXT       ")
                                         + rb"Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n\Z"))
        self.assertEqual(self.listing(), before)

    def check_devices_kept(self, archive, args, devices, plain):
        """Files of the device names and of plain, zipped into archive:
        korvan with args finds no file of a device name, deletes plain's and
        nothing else."""
        names = devices + [plain]
        self.files(names)
        self.zip(archive, names)
        before = self.listing()
        code, out = self.korvan(*args)
        self.assertEqual(code, 0, out)
        missing = " -- Matching file not found"
        self.assertEqual(out, heading(archive) + b"".join(line(name, missing) for name in devices)
                         + line(plain, " -- File deleted") + DONE)
        del before[plain]
        self.assertEqual(self.listing(), before)

    def test_names_windows_keeps_for_devices_are_never_opened_nor_deleted(self):
        self.check_devices_kept("DEV.ZIP", ["DEV"], ["CON", "nul.txt", "Com1.zip"], "A.TXT")

    def test_long_name_mode_never_touches_names_kept_for_devices(self):
        self.check_devices_kept("Devices.zip", ["-l", "Devices.zip"], ["con", "Nul.txt", "LPT1.doc"], "kept.txt")

    def test_a_pkzip_in_the_current_directory_is_not_run(self):
        self.three_file_archive()
        with open(self.path("pkzip.bat"), "wb") as f:
            f.write(b"@echo planted\r\n")
        before = self.listing()
        code, out = self.korvan("ARC", "/D")
        self.assertEqual(code, 1, out)
        self.assertIn(line("ARC.ZIP", " -- ZIPing  -- Not run: pkzip.bat in current directory"), out)
        self.assertNotIn(b"planted", out)
        after = self.listing()
        # The archive gets its DOS date and time back, as after any run of
        # the archiver; its bytes are the same.
        self.assertEqual(after.pop("ARC.ZIP")[0], before.pop("ARC.ZIP")[0])
        self.assertEqual(after, before)

    def test_long_name_mode_takes_long_names_and_paths_below_the_archive(self):
        self.files(["Long Name File.txt", "sub/inner.txt", "gone.txt"])
        subprocess.run(["touch", "-d", TIME, self.path("sub")], check=True, env=environment())
        self.zip("My Archive.zip", ["Long Name File.txt", "sub", "gone.txt"])
        os.remove(self.path("gone.txt"))
        archive = self.listing()["My Archive.zip"]
        code, out = self.korvan("-l", "My Archive.zip")
        self.assertEqual(code, 0, out)
        self.assertEqual(out, heading("My Archive.zip") + b"Long Name File.txt -- File deleted\r\n"
                         + line("sub/inner.txt", " -- File deleted") + line("gone.txt", " -- Matching file not found")
                         + line("sub", " -- Directory removed") + DONE)
        self.assertEqual(self.listing(), {"My Archive.zip": archive})
        self.assertEqual(os.listdir(self.dir), ["My Archive.zip"])

    def test_long_name_mode_cleans_an_archive_named_with_either_separator(self):
        self.files(["d/Long Name File.txt", "d/gone.txt"])
        self.zip("My Archive.zip", ["Long Name File.txt", "gone.txt"], cwd=self.path("d"))
        os.remove(self.path("d", "gone.txt"))
        for template in ("d\\My Archive.zip", "d/My Archive.zip"):
            code, out = self.korvan("-l", "-t", template)
            self.assertEqual(code, 0, out)
            self.assertTrue(out.startswith(heading("My Archive.zip", template[:2])), out)
            self.assertIn(b"Long Name File.txt -- File found, but NOT deleted from directory\r\n", out)
        code, out = self.korvan("-l", "-d", "d\\My Archive.zip")
        self.assertEqual(code, 0, out)
        self.assertIn(b"My Archive.zip -- ZIPing  done.\r\n", out)
        self.assertEqual(self.entries("d/My Archive.zip"), ["gone.txt"])
        self.assertTrue(os.path.exists(self.path("d", "Long Name File.txt")))

    def test_trash_moves_each_file_to_the_recycle_bin_in_both_modes(self):
        # Wine's Recycle Bin is the freedesktop.org trash of XDG_DATA_HOME:
        # here one of the test's own.
        trash_home = tempfile.mkdtemp(prefix="korvan-wine-trash-")
        self.addCleanup(shutil.rmtree, trash_home, True)
        trashed = os.path.join(trash_home, "Trash", "files")
        moved = " -- File moved to trash"
        self.three_file_archive()
        archive = self.listing()["ARC.ZIP"]
        code, out = self.korvan("ARC", "--trash", env={"XDG_DATA_HOME": trash_home})
        self.assertEqual(code, 0, out)
        self.assertEqual(out, heading("ARC.ZIP") + line("A.TXT", moved) + line("B.TXT", moved)
                         + line("C.TXT", " -- Matching file not found") + DONE)
        self.assertEqual(self.listing(), {"ARC.ZIP": archive})
        self.assertEqual(sorted(os.listdir(trashed)), ["A.TXT", "B.TXT"])

        self.files(["Long Name File.txt", "sub/inner.txt"])
        self.zip("My Archive.zip", ["Long Name File.txt", "sub/inner.txt"])
        code, out = self.korvan("-l", "--trash", "My Archive.zip", env={"XDG_DATA_HOME": trash_home})
        self.assertEqual(code, 0, out)
        self.assertEqual(out, heading("My Archive.zip") + b"Long Name File.txt" + moved.encode() + b"\r\n"
                         + line("sub/inner.txt", moved) + line("sub", " -- Directory removed") + DONE)
        self.assertEqual(sorted(os.listdir(self.dir)), ["ARC.ZIP", "My Archive.zip"])
        self.assertEqual(sorted(os.listdir(trashed)), ["A.TXT", "B.TXT", "Long Name File.txt", "inner.txt"])

    def test_trash_under_delete_keeps_the_former_archive_in_the_recycle_bin_or_changes_nothing(self):
        trash_home = tempfile.mkdtemp(prefix="korvan-wine-trash-")
        self.addCleanup(shutil.rmtree, trash_home, True)
        trashed = os.path.join(trash_home, "Trash", "files")
        marked = " -- File marked for deletion"
        # Deleted whole: the archive goes to the Recycle Bin.
        self.files(["A.TXT", "B.TXT"])
        self.zip("ALL.ZIP", ["A.TXT", "B.TXT"])
        code, out = self.korvan("all", "/d", "--trash", env={"XDG_DATA_HOME": trash_home})
        self.assertEqual(code, 0, out)
        self.assertEqual(out, heading("ALL.ZIP") + line("A.TXT", marked) + line("B.TXT", marked)
                         + b"\r\nAll files in ZIP file match -- ZIP file moved to trash\r\n" + DONE)
        self.assertEqual(os.listdir(trashed), ["ALL.ZIP"])
        # Rewritten: the Recycle Bin keeps no link to the former version, so
        # the archive is not changed.
        self.three_file_archive()
        before = self.listing()
        code, out = self.korvan("ARC", "/D", "--trash", env={"XDG_DATA_HOME": trash_home})
        self.assertEqual(code, 1, out)
        self.assertEqual(out, heading("ARC.ZIP") + line("A.TXT", marked) + line("B.TXT", marked)
                         + line("C.TXT", " -- Matching file not found") + b"\r\n"
                         + line("ARC.ZIP", " -- ZIPing  -- No trash can take the ZIP file, ZIP file not changed")
                         + DONE)
        # The bytes are the same; the archive gets its stamp back on the DOS
        # grid, as whenever the archiver does not run.
        self.assertEqual({k: v[0] for k, v in self.listing().items()}, {k: v[0] for k, v in before.items()})
        self.assertEqual(os.listdir(trashed), ["ALL.ZIP"])


if __name__ == "__main__":
    unittest.main()
