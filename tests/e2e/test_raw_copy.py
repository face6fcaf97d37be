"""The archiver stand-in's raw copy on archives of real writers, its
refusals of archives that hold bytes of no entry, and korvan /D on such
archives: nothing is lost."""

import io
import os
import shutil
import subprocess
import unittest
import zipfile

from korvan_e2e import (ARCHIVE_TIME, DONE, DT, KORVAN, MARKED, PKZIP, T, TempDirTest, entry_line, heading, tool_available,
                        use_utc, write_file)
from pkzip_helpers import run_pkzip, write_list

use_utc()

IDENTITY = "KORVAN_ARCHIVE_IDENTITY"
SEVEN_ZIP = shutil.which("7zz") or shutil.which("7z")

# The files the archives are made of: two are removed, the rest stay.
FILES = {
    "KEEP1.TXT": b"".join(b"line %d of a text\n" % i for i in range(3000)),
    "DROP1.TXT": b"to be removed\n" * 50,
    "sub/KEEP2.BIN": bytes(range(256)) * 64,
    "sub/DROP2.DAT": os.urandom(5000),
    "EMPTY.TXT": b"",
}
DROPPED = {"DROP1.TXT", "sub/DROP2.DAT"}
LIST = [b"DROP1.TXT", b"drop2.dat"]


def records(path):
    """Each entry's whole local record, from its local header to the end of
    its descriptor (the next record or the central directory), by name."""
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        start = z.start_dir
    with open(path, "rb") as f:
        data = f.read()
    offsets = sorted(i.header_offset for i in infos) + [start]
    following = {a: b for a, b in zip(offsets, offsets[1:])}
    return {i.filename: data[i.header_offset:following[i.header_offset]] for i in infos}


def env(**extra):
    e = {k: v for k, v in os.environ.items() if k not in (IDENTITY, "COMSPEC")}
    e.update(extra)
    return e


def identity(path):
    st = os.stat(path)
    return "%d:%d:%d:%d.%d" % (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns // 10**9, st.st_mtime_ns % 10**9)


def python_streamed(path, files, comment=b""):
    """zipfile writing to an unseekable file: every entry has a descriptor."""
    class Unseekable(io.RawIOBase):
        def __init__(self, f):
            self.f = f

        def writable(self):
            return True

        def write(self, b):
            return self.f.write(b)

    with open(path, "wb") as f:
        with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
            for name, data in files.items():
                z.writestr(zipfile.ZipInfo(name, DT), data)
            z.comment = comment


class RawCopy(TempDirTest):
    def setUp(self):
        super().setUp()
        self.src = self.path("src")
        for name, data in FILES.items():
            write_file(os.path.join(self.src, name), data, mtime=T)

    def pkzip(self, *args, environment=None):
        p = subprocess.run([PKZIP] + list(args),
                           cwd=self.dir, env=environment or env(), stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=120)
        return p.returncode, p.stderr

    def build(self, builder):
        archive = self.path("X.ZIP")
        members = list(FILES)
        if builder == "info-zip":
            subprocess.run(["zip", "-q", archive] + members, cwd=self.src, check=True)
        elif builder == "info-zip with comment":
            subprocess.run(["zip", "-q", "-z", archive] + members, cwd=self.src, input=b"a comment\n", check=True)
        elif builder == "info-zip -fz":
            subprocess.run(["zip", "-q", "-fz", archive] + members, cwd=self.src, check=True)
        elif builder == "info-zip to a pipe":
            with open(archive, "wb") as out:
                subprocess.run(["zip", "-q", "-", *members], cwd=self.src, stdout=out, check=True)
        elif builder == "info-zip -fz to a pipe":
            with open(archive, "wb") as out:
                subprocess.run(["zip", "-q", "-fz", "-", *members], cwd=self.src, stdout=out, check=True)
        elif builder == "7-zip":
            subprocess.run([SEVEN_ZIP, "a", "-tzip", "-bd", "-bso0", archive] + members, cwd=self.src, check=True)
        elif builder == "bsdtar":
            subprocess.run(["bsdtar", "--format", "zip", "-cf", archive] + members, cwd=self.src, check=True)
        elif builder == "bsdtar to a pipe":
            with open(archive, "wb") as out:
                subprocess.run("bsdtar --format zip -cf - " + " ".join(members) + " | cat", shell=True, cwd=self.src,
                               stdout=out, check=True)
        elif builder == "python":
            with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
                for name in members:
                    z.write(os.path.join(self.src, name), name)
                z.comment = b"python's comment"
        elif builder == "python streamed":
            python_streamed(archive, FILES, comment=b"streamed")
        else:
            raise AssertionError(builder)
        return archive

    def check_archive(self, archive):
        subprocess.run(["unzip", "-tqq", archive], check=True, stdout=subprocess.DEVNULL)
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
        if SEVEN_ZIP:
            subprocess.run([SEVEN_ZIP, "t", "-bd", "-bso0", archive], check=True)
        subprocess.run(["bsdtar", "-tf", archive], check=True, stdout=subprocess.DEVNULL)

    @unittest.skipUnless(tool_available("zip") and tool_available("bsdtar"), "Info-ZIP zip and bsdtar are needed")
    def test_every_writer(self):
        builders = ["info-zip", "info-zip with comment", "info-zip -fz", "info-zip to a pipe", "info-zip -fz to a pipe",
                    "bsdtar", "bsdtar to a pipe", "python", "python streamed"]
        if SEVEN_ZIP:
            builders.append("7-zip")
        for builder in builders:
            with self.subTest(builder=builder):
                archive = self.build(builder)
                with zipfile.ZipFile(archive) as z:
                    comment = z.comment
                    names = [i.filename for i in z.infolist()]
                before = records(archive)
                write_list(self.path("ZipFile.Rsp"), LIST)
                code, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp")
                self.assertEqual(code, 0, err)
                self.check_archive(archive)
                with zipfile.ZipFile(archive) as z:
                    self.assertEqual([i.filename for i in z.infolist()], [n for n in names if n not in DROPPED])
                    self.assertEqual(z.comment, comment)
                    for name in z.namelist():
                        if not name.endswith("/"):
                            self.assertEqual(z.read(name), FILES[name])
                self.assertEqual(records(archive), {n: r for n, r in before.items() if n not in DROPPED},
                                 "every kept entry's local record stays byte for byte")
                self.assertEqual(sorted(os.listdir(self.dir)), ["X.ZIP", "ZipFile.Rsp", "src"])
                os.remove(archive)

    def test_the_identity_korvan_read(self):
        archive = self.build("python")
        write_list(self.path("ZipFile.Rsp"), LIST)
        with open(archive, "rb") as f:
            before = f.read()
        os.utime(archive, ns=(ARCHIVE_TIME * 10**9 + 5, ARCHIVE_TIME * 10**9 + 5))
        same = identity(archive)
        fields = same.split(":")
        others = {
            "another inode": ":".join([fields[0], str(int(fields[1]) + 1)] + fields[2:]),
            "another size": ":".join(fields[:2] + [str(int(fields[2]) + 1), fields[3]]),
            "another nanosecond": same[:-1] + str((int(same[-1]) + 1) % 10),
            "not an identity": "yes",
        }
        for label, value in others.items():
            with self.subTest(label):
                code, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp", environment=env(**{IDENTITY: value}))
                self.assertEqual(code, 2, err)
                with open(archive, "rb") as f:
                    self.assertEqual(f.read(), before)
        code, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp", environment=env(**{IDENTITY: same}))
        self.assertEqual(code, 0, err)
        self.check_archive(archive)

    def test_seventy_thousand_entries(self):
        archive = self.path("X.ZIP")
        with zipfile.ZipFile(archive, "w") as z:
            for i in range(70000):
                z.writestr(zipfile.ZipInfo("F%05d.TXT" % i, DT), b"%d" % i)
        before = records(archive)
        write_list(self.path("ZipFile.Rsp"), [b"F00000.TXT", b"F35000.TXT", b"F69999.TXT"])
        code, err = self.pkzip("-d", ".\\X.ZIP", "@.\\ZipFile.Rsp")
        self.assertEqual(code, 0, err)
        with open(archive, "rb") as f:
            self.assertIn(b"PK\x06\x06", f.read()[-200:], "a ZIP64 end record")
        self.check_archive(archive)
        dropped = {"F00000.TXT", "F35000.TXT", "F69999.TXT"}
        self.assertEqual(records(archive), {n: r for n, r in before.items() if n not in dropped})


class BeyondDosReach(TempDirTest):
    def test_an_archive_over_4_gib_is_refused(self):
        # A complete archive of a stored 4.5 GiB entry (a hole in the file)
        # and a small one: korvan's DOS view cannot reach its end, so the
        # archiver does not take it for complete either.
        import struct
        big = (9 << 29)
        path = self.path("X.ZIP")
        name_big, name_small = b"BIG.DAT", b"SMALL.TXT"
        local_big = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x5021, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                                len(name_big), 20) + name_big + struct.pack("<HHQQ", 1, 16, big, big)
        small_at = len(local_big) + big
        local_small = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x5021, 0x3610A686, 1, 1,
                                  len(name_small), 0) + name_small + b"s"
        central_at = small_at + len(local_small)
        central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x5021, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                              len(name_big), 20, 0, 0, 0, 0, 0) + name_big + struct.pack("<HHQQ", 1, 16, big, big)
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, 0, 0x5021, 0x3610A686, 1, 1,
                               len(name_small), 0, 0, 0, 0, 0, 0xFFFFFFFF) + name_small
        # The small entry's offset lies beyond 4 GiB: give it in a ZIP64 field.
        central = central[:-len(name_small)]
        central = central[:-46 + 30] + struct.pack("<H", 12) + central[-46 + 32:] + name_small + struct.pack(
            "<HHQ", 1, 8, small_at)
        end64_at = central_at + len(central)
        tail = (struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(central), central_at)
                + struct.pack("<IIQI", 0x07064B50, 0, end64_at, 1)
                + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(central), 0xFFFFFFFF, 0))
        with open(path, "wb") as f:
            f.write(local_big)
            f.seek(small_at)
            f.write(local_small + central + tail)
        with zipfile.ZipFile(path) as z:
            self.assertEqual([(i.filename, i.file_size) for i in z.infolist()], [("BIG.DAT", big), ("SMALL.TXT", 1)])
        before = os.stat(path)
        write_list(self.path("ZipFile.Rsp"), [b"SMALL.TXT"])
        code, _out, err = run_pkzip(["-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], self.dir)
        self.assertEqual(code, 2, err)
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_size, after.st_mtime_ns),
                         (before.st_ino, before.st_size, before.st_mtime_ns))
        with open(path, "rb") as f:
            f.seek(small_at)
            self.assertEqual(f.read(), local_small + central + tail)
        self.assertEqual(sorted(os.listdir(self.dir)), ["X.ZIP", "ZipFile.Rsp"])


def joined(first, second):
    return first + second


def plain_zip(members, comment=b""):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w") as z:
        for name, data in members:
            z.writestr(zipfile.ZipInfo(name, DT), data)
        z.comment = comment
    return b.getvalue()


def appended_in_place(first_members, more_members):
    """An archive appended to in place: the first archive whole (its directory
    and end record stay), then the new members and a directory of all."""
    import struct
    first = plain_zip(first_members)
    whole = plain_zip(first_members + more_members)
    with zipfile.ZipFile(io.BytesIO(whole)) as z:
        infos = z.infolist()
        start = z.start_dir
    local_first = first[:first.find(b"PK\x01\x02")]
    shift = len(first) - len(local_first)
    locals_more = whole[len(local_first):start]
    directory = bytearray(whole[start:])
    at = 0
    for info in infos:
        at = directory.find(b"PK\x01\x02", at)
        offset = struct.unpack_from("<I", directory, at + 42)[0]
        if offset >= len(local_first):
            struct.pack_into("<I", directory, at + 42, offset + shift)
        at += 46
    end = directory.find(b"PK\x05\x06")
    struct.pack_into("<I", directory, end + 16, start + shift)
    result = first + locals_more + bytes(directory)
    with zipfile.ZipFile(io.BytesIO(result)) as z:
        assert [i.filename for i in z.infolist()] == [n for n, _ in first_members + more_members]
        assert z.testzip() is None
    return result


class Refusals(TempDirTest):
    """An archive whose table does not account for all its bytes is never
    rewritten: pkzip refuses it, and korvan /D leaves it byte for byte."""

    CASES = {
        "appended to in place": lambda: appended_in_place([("A.TXT", b"aaa"), ("B.TXT", b"bbb")],
                                                          [("C.TXT", b"ccc")]),
        "cat a.zip b.zip, b under 64 KiB": lambda: joined(plain_zip([("A.TXT", b"aaa"), ("B.TXT", b"bbb")]),
                                                          plain_zip([("C.TXT", b"ccc")])),
        "cat a.zip b.zip, b larger": lambda: joined(plain_zip([("A.TXT", b"aaa"), ("B.TXT", b"bbb")]),
                                                    plain_zip([("C.TXT", os.urandom(70000))])),
        "a forged end record in the comment": lambda: plain_zip(
            [("A.TXT", b"aaa"), ("B.TXT", b"bbb")],
            comment=b"x" + b"PK\x05\x06" + bytes(4) + b"\x01\x00\x01\x00" + bytes(8) + b"\x00\x00"),
        "junk after the end": lambda: plain_zip([("A.TXT", b"aaa"), ("B.TXT", b"bbb")]) + b"junk",
    }

    def test_pkzip_refuses_and_changes_nothing(self):
        for label, make in self.CASES.items():
            with self.subTest(label):
                data = make()
                write_file(self.path("X.ZIP"), data)
                write_list(self.path("ZipFile.Rsp"), [b"A.TXT"])
                code, _out, err = run_pkzip(["-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], self.dir)
                self.assertEqual(code, 2, err)
                self.assertIn(b"not changed", err)
                with open(self.path("X.ZIP"), "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(sorted(os.listdir(self.dir)), ["X.ZIP", "ZipFile.Rsp"])

    def contents(self):
        result = {}
        for name in os.listdir(self.dir):
            with open(self.path(name), "rb") as f:
                result[name] = f.read()
        return result

    def test_korvan_d_loses_nothing(self):
        for label, make in self.CASES.items():
            with self.subTest(label):
                shutil.rmtree(self.dir)
                os.mkdir(self.dir)
                data = make()
                write_file(self.path("S.ZIP"), data, mtime=ARCHIVE_TIME)
                # Every file of the entries that korvan's walk sees is there.
                write_file(self.path("A.TXT"), b"aaa", T)
                write_file(self.path("B.TXT"), b"bbb", T)
                before = self.contents()
                p = subprocess.run([KORVAN, "s", "/D"], cwd=self.dir, env=env(), capture_output=True, timeout=120,
                                   start_new_session=True)
                self.assertEqual(p.stdout, b"\r\n" + heading("S.ZIP") + entry_line("A.TXT", MARKED)
                                 + entry_line("B.TXT", MARKED) + b"\r\nS.ZIP        -- ZIPing \r\n" + DONE, label)
                self.assertEqual(self.contents(), before, "the archive stays byte for byte; no file goes")
                self.assertEqual(os.stat(self.path("S.ZIP")).st_mtime, ARCHIVE_TIME)


if __name__ == "__main__":
    unittest.main()
