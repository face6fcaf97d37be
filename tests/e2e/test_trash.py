"""--trash with the real binaries and a real trash client (trash-cli): every
file that would be erased goes to the freedesktop.org trash on its own file
system instead, in both modes and for every archive format, the report says
so, trash-list shows each original path and trash-restore brings each file
back byte for byte with its time. A file that changed after its comparison,
or that no trash can take, stays, its line says so, and the run ends with
exit code 1. Under -d the archive's former version is kept in the trash."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from korvan_e2e import (DONE, KORVAN, T, TempDirTest, dated_zip, entry_line, heading, heading_lf, lf, run_on_terminal,
                        tool_available, use_utc, write_file)

use_utc()

MOVED = " -- File moved to trash"
NO_TRASH = " -- No trash can take it -- file NOT deleted"
ASK = " -- Delete file?  (Y or N) "
HAVE_TRASH_CLI = tool_available("trash-list") and tool_available("trash-restore")


def make_zip(path, members, archive_time=None):
    dated_zip(path, members, zipfile.ZIP_STORED)
    if archive_time is not None:
        os.utime(path, (archive_time, archive_time))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def file_state(path):
    st = os.lstat(path)
    if os.path.islink(path):
        return ("link", os.readlink(path))
    return ("file", read(path), st.st_mtime_ns)


@unittest.skipUnless(HAVE_TRASH_CLI, "trash-cli (trash-list, trash-restore) is not installed")
class TrashTest(TempDirTest):
    """A home of the test's own: its trash is $XDG_DATA_HOME/Trash, on the
    file system of the test's directory."""

    def setUp(self):
        super().setUp()
        self.home = self.path("home")
        os.mkdir(self.home)
        self.data_home = os.path.join(self.home, "data")
        self.work = self.path("work")
        os.mkdir(self.work)

    def env(self):
        env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
        env.update(TZ="UTC", HOME=self.home, XDG_DATA_HOME=self.data_home)
        return env

    def run_korvan(self, args, cwd=None):
        p = subprocess.run([KORVAN] + list(args), cwd=cwd or self.work, env=self.env(), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=60, start_new_session=True)
        return p.returncode, p.stdout

    def trash_list(self):
        p = subprocess.run(["trash-list"], env=self.env(), capture_output=True, timeout=60, text=True)
        return sorted(line.split(" ", 2)[2] for line in p.stdout.splitlines() if line.strip())

    def restore_all(self, directory=None):
        """Restores every file trashed from under the directory, one at a
        time, as trash-restore takes one answer a run."""
        directory = directory or self.work
        for _ in range(len(self.trash_list())):
            subprocess.run(["trash-restore", directory], cwd=directory, env=self.env(), input="0\n", text=True,
                           capture_output=True, timeout=60)

    def home_trash_names(self):
        files = os.path.join(self.data_home, "Trash", "files")
        return sorted(os.listdir(files)) if os.path.isdir(files) else []


class FilesGoToTheTrashAndComeBack(TrashTest):
    def extracted(self):
        """The files beside the archives, as an extractor leaves them."""
        files = {"a.txt": b"alpha\n", "sub/b.txt": b"beta\n", "sub/deeper/c.txt": b"gamma\n"}
        for name, data in files.items():
            write_file(os.path.join(self.work, name), data, T)
        return files

    def assert_restored(self, before):
        self.restore_all()
        for name, state in before.items():
            self.assertEqual(file_state(os.path.join(self.work, name)), state, name)
        self.assertEqual(self.trash_list(), [])

    def test_long_name_mode_zip(self):
        files = self.extracted()
        make_zip(os.path.join(self.work, "pack.zip"), sorted(files.items()))
        before = {n: file_state(os.path.join(self.work, n)) for n in files}
        code, out = self.run_korvan(["-l", "--trash", "pack.zip"])
        self.assertEqual(out, lf(b"\r\n" + heading("pack.zip")
                                 + entry_line("a.txt", MOVED) + entry_line("sub/b.txt", MOVED)
                                 + entry_line("sub/deeper/c.txt", MOVED)
                                 + entry_line("sub/deeper", " -- Directory removed")
                                 + entry_line("sub", " -- Directory removed") + DONE))
        self.assertEqual(code, 0)
        self.assertEqual(sorted(os.listdir(self.work)), ["pack.zip"])
        self.assertEqual(self.trash_list(), sorted(os.path.join(self.work, n) for n in files))
        self.assert_restored(before)
        # The same run told as JSON Lines: each file trashed.
        code, out = self.run_korvan(["-l", "--trash", "--json", "pack.zip"])
        self.assertEqual(code, 0)
        actions = [json.loads(line).get("action") for line in out.splitlines()]
        self.assertEqual(actions.count("trashed"), 3, out)
        self.assertEqual(sorted(os.listdir(self.work)), ["pack.zip"])

    @unittest.skipUnless(tool_available("bsdtar"), "bsdtar is not installed")
    def test_long_name_mode_tar_with_a_symbolic_link(self):
        # A link goes to the trash as the link itself; what it points to is
        # moved only as its own entry.
        files = self.extracted()
        os.symlink("sub/b.txt", os.path.join(self.work, "to-b"))
        subprocess.run(["bsdtar", "-cf", self.path("pack.tar"), "-C", self.work, "."], check=True)
        shutil.move(self.path("pack.tar"), os.path.join(self.work, "pack.tar"))
        names = list(files) + ["to-b"]
        before = {n: file_state(os.path.join(self.work, n)) for n in names}
        code, out = self.run_korvan(["-l", "--trash", "pack.tar"])
        self.assertIn(lf(entry_line("to-b", " -- Link moved to trash")), out)
        self.assertEqual(out.count(MOVED.encode()), 3, out)
        self.assertNotIn(b"deleted", out)
        self.assertEqual(code, 0)
        self.assertEqual(sorted(os.listdir(self.work)), ["pack.tar"])
        self.assertEqual(self.trash_list(), sorted(os.path.join(self.work, n) for n in names))
        self.assert_restored(before)

    def test_dos_mode(self):
        write_file(os.path.join(self.work, "A.TXT"), b"alpha\r\n", T)
        write_file(os.path.join(self.work, "B.TXT"), b"beta\r\n", T)
        write_file(os.path.join(self.work, "C.TXT"), b"changed\r\n", T)
        make_zip(os.path.join(self.work, "PACK.ZIP"), [("A.TXT", b"alpha\r\n"), ("B.TXT", b"beta\r\n"),
                                                       ("C.TXT", b"other\r\n")])
        before = {n: file_state(os.path.join(self.work, n)) for n in ["A.TXT", "B.TXT"]}
        code, out = self.run_korvan(["PACK", "--trash"])
        self.assertEqual(out, b"\r\n" + heading("PACK.ZIP") + entry_line("A.TXT", MOVED) + entry_line("B.TXT", MOVED)
                         + entry_line("C.TXT", " -- File size differs", " -- file NOT deleted") + DONE)
        self.assertEqual(code, 0)
        self.assertEqual(sorted(os.listdir(self.work)), ["C.TXT", "PACK.ZIP"])
        self.assertEqual(self.trash_list(), sorted(os.path.join(self.work, n) for n in before))
        self.assert_restored(before)

    def test_a_name_taken_in_the_trash_gets_another_and_both_restore(self):
        # The same name trashed twice, from two runs: each keeps its own
        # name in the trash and its own path.
        make_zip(os.path.join(self.work, "pack.zip"), [("a.txt", b"first\n")])
        write_file(os.path.join(self.work, "a.txt"), b"first\n", T)
        other = os.path.join(self.work, "other")
        os.mkdir(other)
        make_zip(os.path.join(other, "pack.zip"), [("a.txt", b"second\n")])
        write_file(os.path.join(other, "a.txt"), b"second\n", T)
        for archive in ["pack.zip", "other/pack.zip"]:
            code, out = self.run_korvan(["-l", "--trash", archive])
            self.assertEqual(code, 0, out)
            self.assertIn(lf(entry_line("a.txt", MOVED)), out)
        self.assertEqual(self.home_trash_names(), ["a.txt", "a.txt.2"])
        self.assertEqual(self.trash_list(), [os.path.join(self.work, "a.txt"), os.path.join(other, "a.txt")])
        self.restore_all(other)
        self.restore_all(self.work)
        self.assertEqual(read(os.path.join(self.work, "a.txt")), b"first\n")
        self.assertEqual(read(os.path.join(other, "a.txt")), b"second\n")
        self.assertEqual(self.trash_list(), [])


class AFileChangedBeforeItsMove(TrashTest):
    def test_it_stays_and_nothing_goes_to_the_trash_in_both_modes(self):
        # -v holds the run between the comparison and the move: the file is
        # rewritten while korvan waits for the answer.
        for options, archive, name in [(["-l", "-v", "--trash"], "a.zip", "a-long-name.txt"),
                                       (["/V", "--trash"], "A.ZIP", "A.TXT")]:
            with self.subTest(options=options):
                make_zip(os.path.join(self.work, archive), [(name, b"the entry\n")])
                path = os.path.join(self.work, name)
                write_file(path, b"the entry\n", T)

                def rewrite():
                    write_file(path, b"the entry\n", T + 60)

                args = options + [archive] if options[0] == "-l" else ["A"] + options
                # run_on_terminal runs korvan with this process's environment.
                saved = {k: os.environ.get(k) for k in ["HOME", "XDG_DATA_HOME"]}
                os.environ.update(HOME=self.home, XDG_DATA_HOME=self.data_home)
                try:
                    code, out = run_on_terminal(self, args, [(rewrite, b"y")], cwd=self.work)
                finally:
                    for k, v in saved.items():
                        if v is None:
                            os.environ.pop(k, None)
                        else:
                            os.environ[k] = v
                expected = b"\r\n" + heading(archive) + entry_line(name, ASK, " -- File changed -- file NOT deleted")
                self.assertEqual(out, lf(expected + DONE) if options[0] == "-l" else expected + DONE)
                self.assertEqual(code, 1)
                self.assertEqual(file_state(path), ("file", b"the entry\n", (T + 60) * 10**9))
                self.assertEqual(self.home_trash_names(), [])
                os.remove(path)
                os.remove(os.path.join(self.work, archive))


class ArchivesUnderDelete(TrashTest):
    ARCHIVE_TIME = 1557126492

    def test_the_former_archive_is_kept_in_the_trash_and_restores(self):
        for mode in ["long", "dos"]:
            with self.subTest(mode=mode):
                name, kept, gone = ("pack.zip", "kept.txt", "gone.txt") if mode == "long" else ("PACK.ZIP", "KEPT.TXT",
                                                                                              "GONE.TXT")
                archive = os.path.join(self.work, name)
                make_zip(archive, [(gone, b"gone\n"), (kept, b"kept\n")], self.ARCHIVE_TIME)
                write_file(os.path.join(self.work, gone), b"gone\n", T)
                former = file_state(archive)
                args = ["-l", "-d", "--trash", name] if mode == "long" else ["PACK", "/D", "--trash"]
                code, out = self.run_korvan(args)
                self.assertEqual(code, 0, out)
                self.assertIn(b" -- ZIPing  done.", out)
                with zipfile.ZipFile(archive) as z:
                    self.assertEqual(z.namelist(), [kept])
                # The file beside it stays: its entry left the archive.
                self.assertEqual(read(os.path.join(self.work, gone)), b"gone\n")
                self.assertEqual(self.trash_list(), [archive])
                os.rename(archive, archive + ".new")
                self.restore_all()
                self.assertEqual(file_state(archive), former)
                for n in [name, name + ".new", gone]:
                    os.remove(os.path.join(self.work, n))

    def test_an_archive_deleted_whole_goes_to_the_trash(self):
        for args, name, entry in [(["-l", "-d", "--trash", "pack.zip"], "pack.zip", "a.txt"),
                                  (["PACK", "/D", "--trash"], "PACK.ZIP", "A.TXT")]:
            with self.subTest(args=args):
                archive = os.path.join(self.work, name)
                make_zip(archive, [(entry, b"alpha\n")], self.ARCHIVE_TIME)
                write_file(os.path.join(self.work, entry), b"alpha\n", T)
                former = file_state(archive)
                code, out = self.run_korvan(args)
                self.assertEqual(code, 0, out)
                self.assertIn(b"All files in ZIP file match -- ZIP file moved to trash", out)
                self.assertFalse(os.path.exists(archive))
                self.assertEqual(self.trash_list(), [archive])
                self.restore_all()
                self.assertEqual(file_state(archive), former)
                os.remove(archive)
                os.remove(os.path.join(self.work, entry))

    def test_an_archiver_that_refuses_takes_the_copy_out_of_the_trash_again(self):
        # The marked file is replaced while the archiver is held before its
        # replace: it refuses, the archive stays as it was, and the trash
        # holds nothing of it.
        hold = self.path("hold")
        temporary = self.path("tmp")
        os.mkdir(temporary)
        archive = os.path.join(self.work, "pack.zip")
        make_zip(archive, [("gone.txt", b"gone\n"), ("kept.txt", b"kept\n")], self.ARCHIVE_TIME)
        write_file(os.path.join(self.work, "gone.txt"), b"gone\n", T)
        former = file_state(archive)
        env = self.env()
        env.update(TMPDIR=temporary, KORVAN_PKZIP_HOLD_AT="before-replace", KORVAN_PKZIP_HOLD_FILE=hold)
        p = subprocess.Popen([KORVAN, "-l", "-d", "--trash", "pack.zip"], cwd=self.work, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             start_new_session=True)
        self.addCleanup(lambda: p.poll() is None and p.kill())
        for _ in range(3000):
            if os.path.exists(hold) or p.poll() is not None:
                break
            subprocess.run(["sleep", "0.01"])
        self.assertTrue(os.path.exists(hold), "the archiver never held")
        # While it is held, the former archive is in the trash already.
        self.assertEqual(self.trash_list(), [archive])
        write_file(os.path.join(self.work, "gone.txt"), b"gone\n", T + 60)
        os.remove(hold)
        out, _err = p.communicate(timeout=60)
        self.assertIn(b" -- Marked file changed, ZIP file not changed", out)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(file_state(archive), former)
        self.assertEqual(self.trash_list(), [])
        self.assertEqual(self.home_trash_names(), [])


def can_mount():
    if os.geteuid() != 0 or not tool_available("unshare") or not tool_available("mount"):
        return False
    return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c",
                           "d=$(mktemp -d) && mount -t tmpfs kvprobe \"$d\" && umount \"$d\"; rmdir \"$d\""],
                          capture_output=True).returncode == 0


MOUNT_REASON = "needs root and a tmpfs mount in a mount namespace of the test's own"


@unittest.skipUnless(HAVE_TRASH_CLI, "trash-cli (trash-list, trash-restore) is not installed")
@unittest.skipUnless(can_mount(), MOUNT_REASON)
class OnASecondMount(unittest.TestCase):
    """A scene run in a mount namespace of its own with a tmpfs at TOP,
    as one shell script, whose output the test reads."""

    def scene(self, script):
        top = tempfile.mkdtemp(prefix="korvan-mount-")
        home = tempfile.mkdtemp(prefix="korvan-home-")
        self.addCleanup(shutil.rmtree, top, True)
        self.addCleanup(shutil.rmtree, home, True)
        env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
        env.update(TZ="UTC", HOME=home, XDG_DATA_HOME=home + "/data", TOP=top, KORVAN=KORVAN)
        prelude = "set -e; mount -t tmpfs -o mode=0755 kvtest \"$TOP\"; cd \"$TOP\"\n"
        p = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", prelude + script], env=env,
                           capture_output=True, timeout=120)
        return top, home, p

    def test_a_file_goes_to_the_trash_of_its_own_mount_and_restores(self):
        script = r"""
python3 -c "
import zipfile
i = zipfile.ZipInfo('f.txt', (2022, 6, 7, 8, 9, 10)); i.external_attr = 0o644 << 16
z = zipfile.ZipFile('pack.zip', 'w'); z.writestr(i, b'on the mount\n'); z.close()"
printf 'on the mount\n' > f.txt; touch -d @%d f.txt
set +e; "$KORVAN" -l --trash pack.zip; echo "exit=$?"; set -e
ls -a "$TOP"; ls "$TOP/.Trash-$(id -u)/files"
trash-list
cd "$TOP" && echo 0 | trash-restore "$TOP" >/dev/null 2>&1
cat f.txt; stat -c 'mtime=%%Y' f.txt; trash-list | wc -l
""" % T
        top, home, p = self.scene(script)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(lf(entry_line("f.txt", MOVED)).decode(), out)
        self.assertIn("exit=0", out)
        self.assertIn(".Trash-%d" % os.getuid(), out)
        self.assertIn(" %s/f.txt\n" % top, out)
        self.assertTrue(out.endswith("on the mount\nmtime=%d\n0\n" % T), out)
        self.assertFalse(os.path.exists(os.path.join(home, "data", "Trash", "files", "f.txt")))

    def test_under_delete_the_former_archive_is_linked_into_the_trash_of_its_own_mount(self):
        script = r"""
python3 -c "
import zipfile
z = zipfile.ZipFile('pack.zip', 'w')
for n in ['gone.txt', 'kept.txt']:
    i = zipfile.ZipInfo(n, (2022, 6, 7, 8, 9, 10)); i.external_attr = 0o644 << 16; z.writestr(i, n.encode())
z.close()"
printf gone.txt > gone.txt; touch -d @%d gone.txt; cp -p pack.zip "$HOME/pack.before"
set +e; "$KORVAN" -l -d --trash pack.zip; echo "exit=$?"; set -e
cmp "$TOP/.Trash-$(id -u)/files/pack.zip" "$HOME/pack.before" && echo "former version in the mount's trash"
trash-list
""" % T
        top, home, p = self.scene(script)
        out = p.stdout.decode()
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("pack.zip     -- ZIPing  done.\n", out)
        self.assertIn("exit=0\nformer version in the mount's trash\n", out)
        self.assertTrue(out.endswith(" %s/pack.zip\n" % top), out)

    def test_a_read_only_trash_keeps_the_file_with_a_line_that_says_so(self):
        # The home trash on the mount, bound read-only onto itself; the top
        # directory's own trash a link, which is never used.
        script = r"""
export XDG_DATA_HOME="$TOP/data"
mkdir -p "$TOP/data/Trash/files" "$TOP/data/Trash/info" "$TOP/work"
mount --bind "$TOP/data/Trash" "$TOP/data/Trash"; mount -o remount,bind,ro "$TOP/data/Trash"
ln -s /nowhere "$TOP/.Trash-$(id -u)"
cd "$TOP/work"
python3 -c "
import zipfile
z = zipfile.ZipFile('pack.zip', 'w')
for n in ['a.txt', 'b.txt']:
    i = zipfile.ZipInfo(n, (2022, 6, 7, 8, 9, 10)); i.external_attr = 0o644 << 16; z.writestr(i, n.encode())
z.close()"
for n in a.txt b.txt; do printf "$n" > $n; touch -d @%d $n; done
set +e; "$KORVAN" -l --trash pack.zip; echo "exit=$?"; "$KORVAN" PACK --trash; echo "exit=$?"; set -e
ls; ls -a "$TOP/data/Trash/files"
# The same run told as JSON Lines: each file kept for no_trash, exit 1.
set +e; "$KORVAN" -l --trash --json pack.zip | grep -c '"action":"kept","reason":"no_trash"'; echo "exit=$?"
"$KORVAN" -l --trash --json pack.zip >/dev/null; echo "exit=$?"; set -e
# Under -d: the archive deleted whole, and the one the archiver would rewrite.
cp -p pack.zip pack.before; cp -p pack.zip part.zip; cp -p part.zip part.before
set +e; "$KORVAN" -l -d --trash pack.zip; echo "exit=$?"; rm b.txt; "$KORVAN" -l -d --trash part.zip; echo "exit=$?"
set -e
cmp pack.zip pack.before && cmp part.zip part.before && echo unchanged
ls
""" % T
        top, home, p = self.scene(script)
        self.assertEqual(p.returncode, 0, p.stderr)
        long_run = lf(b"\r\n" + heading("pack.zip") + entry_line("a.txt", NO_TRASH) + entry_line("b.txt", NO_TRASH)
                      + DONE) + b"exit=1\n"
        # DOS mode writes the archive's and the entries' names as they stand.
        dos_run = (b"\r\n" + heading("pack.zip") + entry_line("a.txt", NO_TRASH) + entry_line("b.txt", NO_TRASH)
                   + DONE + b"exit=1\n")
        self.assertTrue(p.stdout.startswith(long_run + dos_run), p.stdout)
        self.assertIn(b"a.txt\nb.txt\npack.zip\n.\n..\n2\nexit=0\nexit=1\n", p.stdout)
        marked = " -- File marked for deletion"
        delete_run = (b"\n" + heading_lf("pack.zip") + lf(entry_line("a.txt", marked) + entry_line("b.txt", marked))
                      + b"\nAll files in ZIP file match -- ZIP file moved to trash\n")
        self.assertNotIn(delete_run, p.stdout)
        self.assertTrue(p.stdout.endswith(
            lf(b"\r\nAll files in ZIP file match -- no trash can take the ZIP file, NOT deleted\r\n" + DONE)
            + b"exit=1\n\n" + heading_lf("part.zip") + lf(entry_line("a.txt", marked)
                                                 + entry_line("b.txt", " -- Matching file not found")
                                                 + b"\r\n" + entry_line("part.zip", " -- ZIPing ",
                                                                         " -- No trash can take the ZIP file, ZIP "
                                                                         "file not changed") + DONE)
            + b"exit=1\nunchanged\na.txt\npack.before\npack.zip\npart.before\npart.zip\n"), p.stdout)


if __name__ == "__main__":
    unittest.main()
