"""The archiver stand-in: pkzip -d ARCHIVE @LIST on real archives."""

import os
import resource
import signal
import unittest

from korvan_e2e import TempDirTest, tool_available, write_file
from pkzip_helpers import (archive_comment, dir_state, entry_records, info_zip, python_zip,
                           replace_name_bytes, run_pkzip, write_list)

LINES = b"".join(b"line %d of the text\n" % i for i in range(2000))

# The files of the common fixture, by host path; directories a/ and b/ hold
# two files of the same name.
FILES = {
    "a/ONE.TXT": b"hello\n",
    "b/ONE.TXT": b"world, a different one\n",
    "TWO.TXT": LINES,
    "three.txt": b"three\n",
    "LONGFILENAME.TXT": b"a long name\n",
    "KEEP.DAT": bytes(range(256)) * 8,
}
COMMENT = b"the archive's own comment"

# Removes both ONE.TXT, TWO.TXT by another case and LONGFILENAME.TXT by the
# 12 bytes that the entry table keeps of its name.
LIST = [b"ONE.TXT", b"two.txt", b"ONE.TXT", b"LONGFILENAME"]
REMOVED = {b"a/ONE.TXT", b"b/ONE.TXT", b"TWO.TXT", b"LONGFILENAME.TXT"}


class PkzipTest(TempDirTest):
    def make_files(self):
        for name, data in FILES.items():
            write_file(self.path(name), data, mtime=1600000000)

    def make_info_zip(self, streamed=False):
        self.make_files()
        info_zip(self.dir, "X.ZIP", ["a", "b", "TWO.TXT", "three.txt", "LONGFILENAME.TXT", "KEEP.DAT"],
                 comment=COMMENT, streamed=streamed)

    def make_python_zip(self, names=None, directories=True):
        members = []
        if directories:
            members += [("a/", b""), ("b/", b"")]
        for name in names or FILES:
            extra = b"\xfe\xca\x04\x00" + name[:4].encode().ljust(4, b"_")  # a private extra field
            members.append((name, FILES.get(name, b"data of " + name.encode()), extra))
        python_zip(self.path("X.ZIP"), members, comment=COMMENT)

    def pkzip(self, *args, **kw):
        return run_pkzip(args, self.dir, **kw)

    def assert_removed(self, before, removed, archive="X.ZIP"):
        """The archive holds exactly the entries of before that are not in
        removed, each with all its bytes, and its comment."""
        kept = [r for r in before if r["name"] not in removed]
        self.assertEqual(len(kept), len(before) - len(removed), "every removed name was in the archive")
        self.assertEqual(entry_records(self.path(archive)), kept)
        self.assertEqual(archive_comment(self.path(archive)), COMMENT)

    def assert_refused(self, args, expected_code=None):
        before = dir_state(self.dir)
        code, out, err = self.pkzip(*args)
        if expected_code is None:
            self.assertNotEqual(code, 0)
        else:
            self.assertEqual(code, expected_code, err)
        self.assertNotEqual(err, b"", "a refusal says why")
        self.assertEqual(dir_state(self.dir), before, "nothing changes, and no file is left behind")
        return err


class RemovesListedEntries(PkzipTest):
    @unittest.skipUnless(tool_available("zip"), "Info-ZIP zip is needed")
    def test_every_other_entry_keeps_its_bytes(self):
        for builder in ("info-zip", "info-zip streamed", "python"):
            with self.subTest(builder=builder):
                self.setUp()
                if builder == "python":
                    self.make_python_zip()
                else:
                    self.make_info_zip(streamed=builder.endswith("streamed"))
                os.chmod(self.path("X.ZIP"), 0o640)
                before = entry_records(self.path("X.ZIP"))
                write_list(self.path("ZipFile.Rsp"), LIST)
                others = {k: v for k, v in dir_state(self.dir).items() if k != "X.ZIP"}

                code, out, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp")

                self.assertEqual(code, 0, err)
                self.assert_removed(before, REMOVED)
                self.assertEqual(os.stat(self.path("X.ZIP")).st_mode & 0o7777, 0o640)
                self.assertEqual({k: v for k, v in dir_state(self.dir).items() if k != "X.ZIP"}, others,
                                 "only the archive changes, and no temporary file is left")
                self.assertLess(len(out), 80)

    def test_permission_bits_stay(self):
        for mode in (0o600, 0o664, 0o755):
            with self.subTest(mode=oct(mode)):
                self.setUp()
                self.make_python_zip()
                os.chmod(self.path("X.ZIP"), mode)
                write_list(self.path("ZipFile.Rsp"), [b"KEEP.DAT"])
                code, _out, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp")
                self.assertEqual(code, 0, err)
                self.assertEqual(os.stat(self.path("X.ZIP")).st_mode & 0o7777, mode)

    def test_code_page_437_letters_match_without_regard_to_case(self):
        # The entry names hold c-cedilla (0x87) and the list its upper case
        # (0x80); both are raw code page 437 bytes, never decoded.
        python_zip(self.path("X.ZIP"), [("QA.TXT", b"1"), ("QB.TXT", b"2"), ("KEEP.TXT", b"3")],
                   comment=COMMENT)
        replace_name_bytes(self.path("X.ZIP"), b"QA.TXT", b"\x87a.txt")
        replace_name_bytes(self.path("X.ZIP"), b"QB.TXT", b"\x80B.TXT")
        before = entry_records(self.path("X.ZIP"))
        write_list(self.path("ZipFile.Rsp"), [b"\x80A.TXT", b"\x87b.txt"])
        code, _out, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp")
        self.assertEqual(code, 0, err)
        self.assert_removed(before, {b"\x87a.txt", b"\x80B.TXT"})

    def test_line_endings_of_the_list(self):
        cases = [
            ("CR LF", b"TWO.TXT\r\nKEEP.DAT\r\n"),
            ("LF only", b"TWO.TXT\nKEEP.DAT\n"),
            ("last line without an ending", b"TWO.TXT\r\nKEEP.DAT"),
        ]
        for label, content in cases:
            with self.subTest(label):
                self.setUp()
                self.make_python_zip()
                before = entry_records(self.path("X.ZIP"))
                write_file(self.path("ZipFile.Rsp"), content)
                code, _out, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp")
                self.assertEqual(code, 0, err)
                self.assert_removed(before, {b"TWO.TXT", b"KEEP.DAT"})

    def test_dos_paths(self):
        # (where the host files are, the archive argument, the list argument)
        cases = [
            ("", ".\\X.ZIP", "@.\\ZipFile.Rsp"),
            ("", "X.ZIP", "@ZipFile.Rsp"),
            ("", "x.zip", "@zipfile.rsp"),
            ("", ".\\x.Zip", "@.\\ZIPFILE.RSP"),
            ("SUB", "SUB\\X.ZIP", "@SUB\\ZipFile.Rsp"),
            ("SUB", ".\\sub\\x.zip", "@.\\Sub\\zipfile.rsp"),
            ("SUB/DEEP", "sub\\deep\\X.ZIP", "@SUB\\DEEP\\ZipFile.Rsp"),
        ]
        for where, archive, listed in cases:
            with self.subTest(archive=archive, listed=listed):
                self.setUp()
                os.makedirs(self.path(where), exist_ok=True)
                self.make_python_zip()
                os.rename(self.path("X.ZIP"), self.path(where, "X.ZIP"))
                before = entry_records(self.path(where, "X.ZIP"))
                write_list(self.path(where, "ZipFile.Rsp"), [b"three.txt"])
                code, _out, err = self.pkzip("-d", archive, listed)
                self.assertEqual(code, 0, err)
                self.assert_removed(before, {b"three.txt"}, archive=os.path.join(where, "X.ZIP"))
                here = self.path(where or ".")
                self.assertEqual(sorted(f for f in os.listdir(here) if os.path.isfile(os.path.join(here, f))),
                                 ["X.ZIP", "ZipFile.Rsp"], "no temporary file is left")

    def test_a_symbolic_link_stays_a_link(self):
        os.mkdir(self.path("real"))
        self.make_python_zip()
        os.rename(self.path("X.ZIP"), self.path("real", "X.ZIP"))
        os.symlink(os.path.join("real", "X.ZIP"), self.path("X.ZIP"))
        before = entry_records(self.path("real", "X.ZIP"))
        write_list(self.path("ZipFile.Rsp"), [b"KEEP.DAT"])
        code, _out, _err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp")
        self.assertTrue(os.path.islink(self.path("X.ZIP")))
        self.assertEqual(os.readlink(self.path("X.ZIP")), os.path.join("real", "X.ZIP"))
        if code == 0:
            self.assert_removed(before, {b"KEEP.DAT"}, archive=os.path.join("real", "X.ZIP"))
            self.assertEqual(sorted(os.listdir(self.path("real"))), ["X.ZIP"])
        else:
            self.assertEqual(entry_records(self.path("real", "X.ZIP")), before)


class SafetyRules(PkzipTest):
    """Each list here is unclear or would empty the archive: exit 2 and the
    archive stays byte for byte."""

    NAMES = ["a/ONE.TXT", "b/ONE.TXT", "TWO.TXT", "three.txt", "LONGFILENAME.TXT", "LONGFILENAME.DOC"]

    def test_refusals(self):
        cases = [
            ("a name stands for two entries but is listed once", [b"ONE.TXT", b"TWO.TXT"]),
            ("two names cut to 12 bytes are the same", [b"LONGFILENAME"]),
            ("a name stands for no entry", [b"TWO.TXT", b"MISSING.TXT"]),
            ("the whole long name is not the table's name", [b"LONGFILENAME.TXT"]),
            ("a directory part never matches", [b"a/ONE.TXT"]),
            ("a prefix is not a name", [b"TWO.TX"]),
            ("every entry", [b"ONE.TXT", b"ONE.TXT", b"two.txt", b"THREE.TXT", b"LONGFILENAME",
                             b"LONGFILENAME"]),
            ("an empty list", []),
            # An empty name would stand for the directory entries a/ and b/.
            ("empty lines", [b"TWO.TXT", b"", b""]),
        ]
        for label, names in cases:
            with self.subTest(label):
                self.setUp()
                self.make_python_zip(self.NAMES, directories=label == "empty lines")
                write_list(self.path("ZipFile.Rsp"), names)
                self.assert_refused(["-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], expected_code=2)

    def test_a_name_listed_as_often_as_it_stands_for_entries_removes_them(self):
        # The counterpart of the first refusal.
        self.make_python_zip(self.NAMES, directories=False)
        before = entry_records(self.path("X.ZIP"))
        write_list(self.path("ZipFile.Rsp"), [b"ONE.TXT", b"LONGFILENAME", b"one.txt", b"LONGFILENAME"])
        code, _out, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp")
        self.assertEqual(code, 0, err)
        self.assert_removed(before, {b"a/ONE.TXT", b"b/ONE.TXT", b"LONGFILENAME.TXT", b"LONGFILENAME.DOC"})


class Refusals(PkzipTest):
    """Archives and lists that cannot be used: a nonzero exit and nothing
    changed."""

    def setUp(self):
        super().setUp()
        self.make_python_zip()
        write_list(self.path("ZipFile.Rsp"), [b"TWO.TXT"])

    def test_read_only_archive(self):
        os.chmod(self.path("X.ZIP"), 0o444)
        self.assert_refused(["-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"])

    def test_unusable_paths(self):
        os.mkdir(self.path("DIR.RSP"))
        cases = [
            ("no such list", ".\\X.ZIP", "@.\\NONE.RSP"),
            ("the list is a directory", ".\\X.ZIP", "@.\\DIR.RSP"),
            ("no such archive", ".\\NONE.ZIP", "@.\\ZipFile.Rsp"),
            ("the archive is a directory", ".\\DIR.RSP", "@.\\ZipFile.Rsp"),
            ("a drive letter in the archive", "C:\\X.ZIP", "@.\\ZipFile.Rsp"),
            ("a drive letter in the list", ".\\X.ZIP", "@C:ZipFile.Rsp"),
        ]
        for label, archive, listed in cases:
            with self.subTest(label):
                self.assert_refused(["-d", archive, listed])

    def test_archives_that_libzip_cannot_open(self):
        with open(self.path("X.ZIP"), "rb") as f:
            whole = f.read()
        cases = [
            ("not an archive", b"this is plain text, not an archive\n" * 4),
            ("the end cut off", whole[:-30]),
            ("empty", b""),
        ]
        for label, data in cases:
            with self.subTest(label):
                write_file(self.path("X.ZIP"), data)
                self.assert_refused(["-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"])

    def test_a_failed_write_leaves_the_old_archive_whole(self):
        # The new archive cannot grow past 4 KiB, so writing it fails halfway.
        python_zip(self.path("X.ZIP"), [("BIG.DAT", os.urandom(64 * 1024)), ("TWO.TXT", LINES)], comment=COMMENT)

        def small_files():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        before = dir_state(self.dir)
        code, _out, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp", preexec_fn=small_files)
        self.assertNotEqual(code, 0)
        self.assertNotEqual(err, b"")
        self.assertEqual(dir_state(self.dir), before, "the old archive stays and no temporary file is left")


class Usage(PkzipTest):
    def test_bad_command_lines(self):
        self.make_python_zip()
        write_list(self.path("ZipFile.Rsp"), [b"TWO.TXT"])
        cases = [
            [],
            ["-x", ".\\X.ZIP", "@.\\ZipFile.Rsp"],
            ["-a", ".\\X.ZIP", "@.\\ZipFile.Rsp"],
            ["-d"],
            ["-d", ".\\X.ZIP"],
            ["-d", ".\\X.ZIP", "@.\\ZipFile.Rsp", "extra"],
            ["-d", ".\\X.ZIP", ".\\ZipFile.Rsp"],
            ["-d", ".\\X.ZIP", "@"],
            [".\\X.ZIP", "@.\\ZipFile.Rsp"],
        ]
        for args in cases:
            with self.subTest(args=args):
                err = self.assert_refused(args, expected_code=1)
                self.assertIn(b"usage", err)


if __name__ == "__main__":
    unittest.main()
