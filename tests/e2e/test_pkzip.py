"""The archiver stand-in: pkzip -d ARCHIVE @LIST on real archives."""

import hashlib
import os
import resource
import shutil
import signal
import struct
import subprocess
import time
import unittest
import zipfile

from korvan_e2e import TempDirTest, tool_available, write_file
from korvan_e2e import PKZIP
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

# Removes TWO.TXT by another case, three.txt, and LONGFILENAME.TXT by the 12
# bytes that the entry table keeps of its name.
LIST = [b"THREE.TXT", b"two.txt", b"LONGFILENAME"]
REMOVED = {b"three.txt", b"TWO.TXT", b"LONGFILENAME.TXT"}


def digested(value):
    """value with every long bytes in it replaced by its digest, so that a
    failed comparison of large archives is quick to show."""
    if isinstance(value, bytes) and len(value) > 256:
        return "sha256:" + hashlib.sha256(value).hexdigest()
    if isinstance(value, dict):
        return {k: digested(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return type(value)(digested(v) for v in value)
    return value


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
            # One file on disk is the copy of one entry at most.
            ("a name listed as often as it stands for entries", [b"ONE.TXT", b"one.txt"]),
            ("a name listed twice", [b"TWO.TXT", b"three.txt", b"two.txt"]),
            ("every entry", [b"two.txt", b"THREE.TXT"]),
            ("an empty list", []),
            # An empty name would stand for the directory entries a/ and b/.
            ("empty lines", [b"TWO.TXT", b"", b""]),
        ]
        for label, names in cases:
            with self.subTest(label):
                self.setUp()
                names_in_archive = self.NAMES if label != "every entry" else ["TWO.TXT", "three.txt"]
                self.make_python_zip(names_in_archive, directories=label == "empty lines")
                write_list(self.path("ZipFile.Rsp"), names)
                self.assert_refused(["-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], expected_code=2)

    def test_each_refusal_tells_the_first_unclear_name(self):
        # Names are told as listed; of several that stand for no entry or
        # for more than one, the first in upper-case order; of names listed
        # twice, or empty lines, the first met in the list.
        cases = [
            ([b"ZZZ.TXT", b"TWO.TXT", b"aaa.txt"], b'"aaa.txt" stands for no entry'),
            ([b"One.Txt", b"MISSING.TXT"], b'"MISSING.TXT" stands for no entry'),
            ([b"One.Txt", b"ZZZ.TXT"], b'"One.Txt" stands for 2 entries'),
            ([b"TWO.TXT", b"three.txt", b"two.txt", b"THREE.TXT"], b'"two.txt" is listed twice'),
            ([b"TWO.TXT", b"two.txt", b""], b'"two.txt" is listed twice'),
            ([b"MISSING.TXT", b"", b"TWO.TXT", b"TWO.TXT"], b"the list holds an empty line"),
            ([b"KEEP.DAT", b"two.txt", b"longfilename", b"THREE.TXT"] + [b"A%d" % i for i in range(300)],
             b'"A0" stands for no entry'),
        ]
        for names, message in cases:
            with self.subTest(names=names[:6]):
                self.setUp()
                self.make_python_zip(self.NAMES, directories=False)
                write_list(self.path("ZipFile.Rsp"), names)
                err = self.assert_refused(["-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], expected_code=2)
                self.assertEqual(err, b"pkzip: " + message + b'; ".\\X.ZIP" is not changed\n')

    def test_a_name_that_stands_for_one_entry_removes_it(self):
        # The counterpart of the refusals.
        self.make_python_zip(self.NAMES, directories=False)
        before = entry_records(self.path("X.ZIP"))
        write_list(self.path("ZipFile.Rsp"), [b"three.TXT", b"two.txt"])
        code, _out, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp")
        self.assertEqual(code, 0, err)
        self.assert_removed(before, {b"three.txt", b"TWO.TXT"})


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

    def test_archives_that_cannot_be_read(self):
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

    def test_writing_that_fails_anywhere_leaves_the_old_archive_whole(self):
        # The new archive is written through a buffer of 1 MiB: the limit
        # falls in a write in the middle, or in the last write, at the very
        # end of the archive. pkzip itself must ignore SIGXFSZ, which would
        # otherwise kill it with its temporary file left behind.
        python_zip(self.path("X.ZIP"), [("BIG.DAT", os.urandom(3 << 20)), ("TWO.TXT", LINES),
                                        ("MORE.DAT", os.urandom(1 << 20))], comment=COMMENT)
        shutil.copy(self.path("X.ZIP"), self.path("COPY.ZIP"))
        code, _out, err = self.pkzip("-d", ".\\COPY.ZIP", "@.\\ZipFile.Rsp")
        self.assertEqual(code, 0, err)
        new_size = os.path.getsize(self.path("COPY.ZIP"))
        os.remove(self.path("COPY.ZIP"))
        cases = [
            ("in the middle, SIGXFSZ ignored", 2 << 20, True),
            ("in the middle, SIGXFSZ left as it was", 2 << 20, False),
            ("one byte short of the end", new_size - 1, False),
        ]
        for label, limit, ignore in cases:
            with self.subTest(label):
                def small_files():
                    signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignore else signal.SIG_DFL)
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                before = digested(dir_state(self.dir))
                code, _out, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp", preexec_fn=small_files)
                self.assertEqual(code, 3, err)
                self.assertIn(b"not changed", err)
                self.assertEqual(digested(dir_state(self.dir)), before,
                                 "the old archive stays and no temporary file is left")

    def test_an_interrupted_run_changes_all_or_nothing(self):
        # Whenever the signal comes, the run either replaces the archive
        # whole, or leaves it as it was, with no temporary file; a run that
        # saw the signal before the replace ends by it, one that saw it after
        # tells of the change done with exit code 5. Later delays let more
        # of the run happen first.
        python_zip(self.path("SRC.ZIP"), [("F%03d.DAT" % i, os.urandom(64 << 10)) for i in range(300)],
                   comment=COMMENT)
        before_records = entry_records(self.path("SRC.ZIP"))
        names = [b"F%03d.DAT" % i for i in range(0, 300, 2)]
        write_list(self.path("ZipFile.Rsp"), names)
        for i, delay in enumerate([0, 0.001, 0.002, 0.004, 0.006, 0.008, 0.01, 0.015, 0.02, 0.03, 0.05, 0.1]):
            signal_number = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)[i % 3]
            with self.subTest(delay=delay, signal=signal_number):
                shutil.copy2(self.path("SRC.ZIP"), self.path("X.ZIP"))
                before = digested(dir_state(self.dir))
                p = subprocess.Popen([PKZIP, "-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(delay)
                p.send_signal(signal_number)
                _out, err = p.communicate(timeout=60)
                self.assertIn(p.returncode, (0, 5, -signal_number), err)
                self.assertEqual(sorted(os.listdir(self.dir)), ["SRC.ZIP", "X.ZIP", "ZipFile.Rsp"])
                if digested(dir_state(self.dir)) != before:
                    self.assertIn(p.returncode, (0, 5), "a run that replaced the archive says so")
                    kept = [r for r in before_records if r["name"] not in names]
                    self.assertEqual(digested(entry_records(self.path("X.ZIP"))), digested(kept))
                else:
                    self.assertEqual(p.returncode, -signal_number, "a run that ends well has replaced the archive")


def dos_time(hour, minute, second):
    return hour << 11 | minute << 5 | second // 2


def dos_date(year, month, day):
    return (year - 1980) << 9 | month << 5 | day


def set_dos_date_time(path, placeholder, time_field, date_field):
    """Writes a raw DOS time and date, real or not, in place of those that
    zipfile wrote for the date_time placeholder, in the local and the central
    header of its entry."""
    old = struct.pack("<HH", dos_time(*placeholder[3:]), dos_date(*placeholder[:3]))
    with open(path, "rb") as f:
        data = f.read()
    assert data.count(old) == 2, "the placeholder must occur once in each header"
    with open(path, "wb") as f:
        f.write(data.replace(old, struct.pack("<HH", time_field, date_field)))


def local_date_times(path):
    """Each entry's name with the raw time and date of its local header."""
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        result = {}
        for info in z.infolist():
            f.seek(info.header_offset + 10)
            result[info.filename] = struct.unpack("<HH", f.read(4))
        return result


class KeptDatesAndTimes(PkzipTest):
    """A kept entry's raw date and time must come back as they were, in both
    of its headers, real dates or not, whatever the zone of the run."""

    # (label, raw DOS time, raw DOS date, TZ of the run: None for unset)
    CASES = [
        ("a real date", dos_time(12, 34, 56), dos_date(2021, 6, 1), None),
        ("all zero", 0, 0, None),
        ("30 February", dos_time(10, 0, 0), dos_date(2021, 2, 30), None),
        ("hour 25, minute 61, second 62", 25 << 11 | 61 << 5 | 31, dos_date(2021, 6, 1), None),
        ("month 15 of 2107", dos_time(23, 59, 58), 127 << 9 | 15 << 5 | 31, None),
        ("an hour that summer time skips", dos_time(2, 30, 0), dos_date(2021, 3, 28), "Europe/Berlin"),
        ("an hour that summer time repeats", dos_time(2, 30, 0), dos_date(2021, 10, 31), "Europe/Berlin"),
        ("a real date in another zone", dos_time(12, 34, 56), dos_date(2021, 6, 1), "America/New_York"),
    ]

    def test_raw_dates_and_times_stay(self):
        placeholder = (2001, 2, 3, 4, 5, 6)
        for label, time_field, date_field, zone in self.CASES:
            with self.subTest(label):
                self.setUp()
                with zipfile.ZipFile(self.path("X.ZIP"), "w") as z:
                    for name, when in [("ODD.TXT", placeholder), ("DROP.TXT", (2021, 6, 15, 10, 20, 30)),
                                       ("KEEP.TXT", (2021, 6, 15, 10, 20, 30))]:
                        z.writestr(zipfile.ZipInfo(name, when), b"data of " + name.encode())
                    z.comment = COMMENT
                set_dos_date_time(self.path("X.ZIP"), placeholder, time_field, date_field)
                before = entry_records(self.path("X.ZIP"))
                write_list(self.path("ZipFile.Rsp"), [b"DROP.TXT"])
                env = {k: v for k, v in os.environ.items() if k != "TZ"}
                if zone is not None:
                    env["TZ"] = zone
                p = subprocess.run([PKZIP, "-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], cwd=self.dir, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=60)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assert_removed(before, {b"DROP.TXT"})
                self.assertEqual(local_date_times(self.path("X.ZIP"))["ODD.TXT"], (time_field, date_field))

    def test_an_archive_of_more_than_65535_entries(self):
        # Its end records are zip64 ones, before the run and after it; its
        # first entry's date and time are zero.
        count = 65540
        placeholder = (2001, 2, 3, 4, 5, 6)
        with zipfile.ZipFile(self.path("X.ZIP"), "w") as z:
            for i in range(count):
                z.writestr(zipfile.ZipInfo("F%05d.TXT" % i, placeholder if i == 0 else (2020, 1, 1, 0, 0, 0)), b"")
        set_dos_date_time(self.path("X.ZIP"), placeholder, 0, 0)
        with open(self.path("X.ZIP"), "rb") as f:
            self.assertIn(b"PK\x06\x06", f.read()[-200:], "the archive has a zip64 end record")
        write_list(self.path("ZipFile.Rsp"), [b"F00001.TXT", b"F65539.TXT"])
        code, _out, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp")
        self.assertEqual(code, 0, err)
        with zipfile.ZipFile(self.path("X.ZIP")) as z:
            infos = z.infolist()
        self.assertEqual([i.filename for i in infos],
                         ["F%05d.TXT" % i for i in range(count) if i not in (1, count - 1)])
        self.assertEqual(infos[0].date_time, (1980, 0, 0, 0, 0, 0))
        self.assertEqual(local_date_times(self.path("X.ZIP"))["F00000.TXT"], (0, 0))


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
