"""Archive cleanup (/D) end to end, through korvan-command and pkzip."""

import os
import struct
import subprocess
import unittest
import zipfile

from korvan_e2e import (ARCHIVE_TIME, DONE, DT, KORVAN, MARKED, T, TempDirTest, entry_line, heading, python_zip,
                        snapshot, use_utc, write_file)

use_utc()


def entries(path):
    with zipfile.ZipFile(path) as z:
        return [(i.filename, i.CRC, i.compress_size, i.file_size) for i in z.infolist()]


def env_without_comspec(**extra):
    env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
    env.update(extra)
    return env


class ArchiveCleanup(TempDirTest):
    def make_archive(self, name="SAMPLE.ZIP", members=None):
        members = members or [("A.TXT", b"aaa", DT), ("dir/B.TXT", b"bbbb", DT), ("C.TXT", b"ccccc", DT)]
        python_zip(self.path(name), members)
        os.utime(self.path(name), (ARCHIVE_TIME, ARCHIVE_TIME))
        return self.path(name)

    def run_d(self, *args, env=None):
        p = subprocess.run([KORVAN] + list(args), cwd=self.dir,
                           env=env or env_without_comspec(), capture_output=True, timeout=120,
                           start_new_session=True)
        return p.returncode, p.stdout

    def test_all_marked_deletes_the_archive_without_running_the_archiver(self):
        self.make_archive()
        for n, d in (("A.TXT", b"aaa"), ("B.TXT", b"bbbb"), ("C.TXT", b"ccccc")):
            write_file(self.path(n), d, T)
        log = self.path("ran.log")
        fake = self.path("interp.sh")
        write_file(fake, b"#!/bin/sh\necho ran >> '%s'\nexit 0\n" % log.encode())
        os.chmod(fake, 0o755)
        files_before = {k: v for k, v in snapshot(self.dir).items() if k.endswith(".TXT")}
        code, out = self.run_d("sample", "/D", env=env_without_comspec(COMSPEC=fake))
        self.assertEqual(code, 0)
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", MARKED)
                         + entry_line("B.TXT", MARKED) + entry_line("C.TXT", MARKED)
                         + b"\r\nAll files in ZIP file match -- ZIP file is deleted\r\n" + DONE)
        self.assertFalse(os.path.exists(self.path("SAMPLE.ZIP")))
        self.assertFalse(os.path.exists(log), "the archiver did not run")
        self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))
        after = {k: v for k, v in snapshot(self.dir).items() if k.endswith(".TXT")}
        self.assertEqual(after, files_before, "the directory's files stay")

    def test_some_marked_removes_exactly_those_entries(self):
        archive = self.make_archive()
        before = entries(archive)
        write_file(self.path("A.TXT"), b"aaa", T)
        write_file(self.path("C.TXT"), b"ccccc", T)
        code, out = self.run_d("sample", "/D")
        self.assertEqual(code, 0, out)
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", MARKED)
                         + entry_line("B.TXT", " -- Matching file not found") + entry_line("C.TXT", MARKED)
                         + b"\r\nSAMPLE.ZIP   -- ZIPing  done.\r\n" + DONE)
        self.assertEqual(entries(archive), [e for e in before if e[0] == "dir/B.TXT"])
        self.assertEqual(os.stat(archive).st_mtime, ARCHIVE_TIME, "the time stamp is restored")
        self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))
        self.assertTrue(os.path.exists(self.path("A.TXT")) and os.path.exists(self.path("C.TXT")))

    def test_info_zip_archive_others_stay_byte_identical(self):
        src = self.path("src")
        os.makedirs(src)
        for i in range(6):
            write_file(os.path.join(src, "F%d.TXT" % i), (b"line %d\n" % i) * (50 + i), T + 1)
        subprocess.run(["zip", "-q", "-X", "-r", "../INFO.ZIP", "."], cwd=src, check=True)
        archive = self.path("INFO.ZIP")
        with zipfile.ZipFile(archive) as z:
            raw_before = {i.filename: (i.CRC, z.read(i.filename)) for i in z.infolist()}
            comment = z.comment
        for i in (1, 4):
            subprocess.run(["unzip", "-q", "-o", archive, "F%d.TXT" % i], cwd=self.dir, check=True)
        code, out = self.run_d("info", "/D")
        self.assertEqual(code, 0, out)
        self.assertIn(b"INFO.ZIP     -- ZIPing  done.\r\n", out)
        with zipfile.ZipFile(archive) as z:
            self.assertEqual(sorted(z.namelist()), ["F0.TXT", "F2.TXT", "F3.TXT", "F5.TXT"])
            for i in z.infolist():
                self.assertEqual((i.CRC, z.read(i.filename)), raw_before[i.filename])
            self.assertEqual(z.comment, comment)

    def test_nothing_marked_and_test_mode(self):
        archive = self.make_archive()
        write_file(self.path("A.TXT"), b"different", T)
        before = snapshot(self.dir)
        code, out = self.run_d("sample", "/D")
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP")
                         + entry_line("A.TXT", " -- File size differs", " -- file NOT deleted")
                         + entry_line("B.TXT", " -- Matching file not found")
                         + entry_line("C.TXT", " -- Matching file not found")
                         + b"\r\nNo matching files in ZIP to delete\r\n" + DONE)
        write_file(self.path("A.TXT"), b"aaa", T)
        before = snapshot(self.dir)
        code, out = self.run_d("sample", "/D", "/T")
        self.assertEqual(code, 0)
        self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP")
                         + entry_line("A.TXT", " -- File found, but NOT deleted from ZIP file")
                         + entry_line("B.TXT", " -- Matching file not found")
                         + entry_line("C.TXT", " -- Matching file not found")
                         + b"\r\nTest specified -- ZIP file not changed\r\n" + DONE)
        self.assertEqual(snapshot(self.dir), before)
        self.assertEqual(len(entries(archive)), 3)

    def test_failing_or_missing_interpreter(self):
        for comspec in ("/bin/false", self.path("no-such-interpreter")):
            with self.subTest(comspec=comspec):
                archive = self.make_archive()
                write_file(self.path("A.TXT"), b"aaa", T)
                code, out = self.run_d("sample", "/D", env=env_without_comspec(COMSPEC=comspec))
                self.assertEqual(code, 1, "the cleanup was not done")
                self.assertTrue(out.endswith(b"\r\nSAMPLE.ZIP   -- ZIPing \r\n" + DONE), out)
                self.assertEqual(len(entries(archive)), 3)
                self.assertEqual(os.stat(archive).st_mtime, ARCHIVE_TIME)
                self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))

    def test_an_existing_response_file_of_any_case_is_left_and_so_is_the_archive(self):
        for name in ("ZIPFILE.RSP", "zipfile.rsp"):
            with self.subTest(name=name):
                for f in os.listdir(self.dir):
                    os.remove(self.path(f))
                archive = self.make_archive()
                with open(archive, "rb") as f:
                    before = f.read()
                write_file(self.path(name), b"C.TXT\r\nA.TXT\r\n" * 100, T)
                write_file(self.path("A.TXT"), b"aaa", T)
                files_before = snapshot(self.dir)
                code, out = self.run_d("sample", "/D")
                self.assertEqual(code, 1, out)
                self.assertEqual(out, b"\r\n" + heading("SAMPLE.ZIP") + entry_line("A.TXT", MARKED)
                                 + entry_line("B.TXT", " -- Matching file not found")
                                 + entry_line("C.TXT", " -- Matching file not found")
                                 + b"\r\nSAMPLE.ZIP   -- ZIPing  -- ZipFile.Rsp exists, ZIP file not changed\r\n"
                                 + DONE)
                self.assertEqual(snapshot(self.dir), files_before, "the archive, the list and A.TXT are untouched")
                with open(archive, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_duplicate_names_in_two_directories(self):
        # One file on disk stands for one entry: the second is not marked,
        # and the archiver refuses a name that stands for two entries, so
        # both stay.
        archive = self.make_archive(members=[("a/X.TXT", b"xx", DT), ("b/X.TXT", b"xx", DT), ("Y.TXT", b"y", DT)])
        with open(archive, "rb") as f:
            before = f.read()
        write_file(self.path("X.TXT"), b"xx", T)
        code, out = self.run_d("sample", "/D")
        self.assertIn(b"\r\nSAMPLE.ZIP   -- ZIPing \r\n", out)
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))

    def test_all_marked_through_one_name_keeps_the_archive(self):
        # Two entries of one name, same size and time, different bytes: the
        # directory's VERSION is a copy of one of them at most.
        archive = self.make_archive(members=[("d1/VERSION", b"1.0", DT), ("d2/VERSION", b"2.0", DT)])
        write_file(self.path("VERSION"), b"1.0", T)
        before = open(archive, "rb").read()
        code, out = self.run_d("sample", "/D")
        self.assertEqual(code, 1, "the archiver refused")
        self.assertNotIn(b"ZIP file is deleted", out)
        self.assertTrue(out.endswith(b"\r\nSAMPLE.ZIP   -- ZIPing \r\n" + DONE), out)
        self.assertEqual(open(archive, "rb").read(), before, "the archiver refuses to empty it")

    def test_a_name_that_stands_for_an_unmarked_entry_too_changes_nothing(self):
        archive = self.make_archive(members=[("a/X.TXT", b"xx", DT), ("b/X.TXT", b"other", DT), ("Y.TXT", b"y", DT)])
        write_file(self.path("X.TXT"), b"xx", T)
        before = open(archive, "rb").read()
        code, out = self.run_d("sample", "/D")
        self.assertTrue(out.endswith(b"\r\nSAMPLE.ZIP   -- ZIPing \r\n" + DONE), out)
        self.assertEqual(open(archive, "rb").read(), before)

    def test_all_marked_on_an_incomplete_table_keeps_the_archive(self):
        archive = self.make_archive(members=[("A.TXT", b"aaa", DT), ("B.TXT", b"bbbb", DT)])
        data = bytearray(open(archive, "rb").read())
        eocd = data.rfind(b"PK\x05\x06")
        struct.pack_into("<HH", data, eocd + 8, 3, 3)   # the end record claims a third entry
        open(archive, "wb").write(bytes(data))
        os.utime(archive, (ARCHIVE_TIME, ARCHIVE_TIME))
        write_file(self.path("A.TXT"), b"aaa", T)
        write_file(self.path("B.TXT"), b"bbbb", T)
        code, out = self.run_d("sample", "/D")
        self.assertEqual(code, 1, "the table was not complete")
        self.assertNotIn(b"ZIP file is deleted", out)
        self.assertIn(b"SAMPLE.ZIP   -- ZIPing ", out)
        self.assertTrue(os.path.exists(archive), "an archive is deleted whole only when its table is complete")
        self.assertEqual(open(archive, "rb").read(), bytes(data), "the archiver refuses to empty it")
        self.assertEqual(os.stat(archive).st_mtime, ARCHIVE_TIME)


def appended_archive(path):
    """An archive appended to in place: A.TXT and its first directory, then
    B.TXT and a new directory of both, which the end record at the file's end
    names. zipfile and unzip read both entries."""
    import io
    import struct
    import zipfile

    def build(members):
        b = io.BytesIO()
        with zipfile.ZipFile(b, "w") as z:
            for name, data in members:
                z.writestr(zipfile.ZipInfo(name, DT), data)
        return b.getvalue()

    first = build([("A.TXT", b"aaa")])
    both = build([("A.TXT", b"aaa"), ("B.TXT", b"bbb")])
    local_a = first[:first.find(b"PK\x01\x02")]
    old_directory = first[len(local_a):]
    local_b = both[len(local_a):both.find(b"PK\x01\x02")]
    directory = bytearray(both[len(local_a) + len(local_b):])
    shift = len(old_directory)
    second = directory.find(b"PK\x01\x02", 1)
    struct.pack_into("<I", directory, second + 42, struct.unpack_from("<I", directory, second + 42)[0] + shift)
    end = directory.find(b"PK\x05\x06")
    struct.pack_into("<I", directory, end + 16, len(local_a) + shift + len(local_b))
    with open(path, "wb") as f:
        f.write(local_a + old_directory + local_b + bytes(directory))
    with zipfile.ZipFile(path) as z:
        assert z.namelist() == ["A.TXT", "B.TXT"]


class AppendedArchive(TempDirTest):
    """The walk finds the first directory; the archive holds more than it
    lists, so it is never deleted whole."""

    def test_an_archive_with_an_entry_the_walk_did_not_see_is_not_deleted(self):
        # Nor is it rewritten: its old directory belongs to no entry, so the
        # archiver refuses it and it stays byte for byte.
        appended_archive(self.path("S.ZIP"))
        with open(self.path("S.ZIP"), "rb") as f:
            before = f.read()
        write_file(self.path("A.TXT"), b"aaa", T)
        p = subprocess.run([KORVAN, "s", "/D"], cwd=self.dir, env=env_without_comspec(), capture_output=True,
                           timeout=120, start_new_session=True)
        self.assertEqual(p.returncode, 1, "the table was not complete")
        self.assertEqual(p.stdout, b"\r\n" + heading("S.ZIP") + entry_line("A.TXT", MARKED)
                         + b"\r\nS.ZIP        -- ZIPing \r\n" + DONE)
        with open(self.path("S.ZIP"), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(self.path("ZipFile.Rsp")))


class ResponseFileThroughALink(TempDirTest):
    """A "ZipFile.Rsp" that is a symbolic link: the file it leads to, outside
    the archive's directory, is never emptied or written."""

    def test_the_linked_file_stays_and_the_archive_is_not_changed(self):
        python_zip(self.path("S.ZIP"), [("A.TXT", b"aaa", DT), ("B.TXT", b"bbb", DT)])
        os.utime(self.path("S.ZIP"), (ARCHIVE_TIME, ARCHIVE_TIME))
        with open(self.path("S.ZIP"), "rb") as f:
            archive = f.read()
        write_file(self.path("A.TXT"), b"aaa", T)
        outside = self.path("outside")
        write_file(os.path.join(outside, "victim.txt"), b"keep")
        os.symlink(os.path.join(outside, "victim.txt"), self.path("ZipFile.Rsp"))
        p = subprocess.run([KORVAN, "s", "/D"], cwd=self.dir, env=env_without_comspec(), capture_output=True,
                           timeout=120, start_new_session=True)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"\r\n" + heading("S.ZIP") + entry_line("A.TXT", MARKED)
                         + entry_line("B.TXT", " -- Matching file not found")
                         + b"\r\nS.ZIP        -- ZIPing  -- ZipFile.Rsp exists, ZIP file not changed\r\n" + DONE)
        with open(os.path.join(outside, "victim.txt"), "rb") as f:
            self.assertEqual(f.read(), b"keep")
        self.assertTrue(os.path.islink(self.path("ZipFile.Rsp")))
        with open(self.path("S.ZIP"), "rb") as f:
            self.assertEqual(f.read(), archive)


if __name__ == "__main__":
    unittest.main()
