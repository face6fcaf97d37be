"""Damaged archives from a real writer (zip), damaged byte by byte here: in
long-name mode an archive not read in full removes nothing, whatever the
options, and its line says why; in DOS mode an entry whose own local record
fails its checks never deletes its file, while the walk keeps the others."""

import os
import shutil
import struct
import subprocess
import unittest
import zipfile

from korvan_e2e import DONE, KORVAN, T, TempDirTest, entry_line, heading, lf, tree, use_utc, write_file

use_utc()

ARCHIVE_TIME = 1557126492


def zip_of(directory, archive, names):
    """The archive that Info-ZIP's zip writes of the named files."""
    subprocess.run(["zip", "-q", "-X", archive] + names, cwd=directory, check=True)


def offsets(path):
    """Each entry's local header offset and the central header offsets, in order."""
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        local = {i.filename: i.header_offset for i in infos}
    data = open(path, "rb").read()
    central, at = [], data.find(b"PK\x01\x02")
    while at != -1:
        central.append(at)
        at = data.find(b"PK\x01\x02", at + 4)
    return local, central


def overwrite_local_header(data, local, central, name):
    data[local[name]:local[name] + 4] = b"XXXX"


def zero_local_record(data, local, central, name):
    order = sorted(local.values())
    start = local[name]
    end = next((o for o in order if o > start), central[0])
    data[start:end] = bytes(end - start)


def contradict_local_crc(data, local, central, name):
    data[local[name] + 14] ^= 0xFF


def contradict_local_size(data, local, central, name):
    at = local[name] + 22
    struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] + 1)


def break_central_header(data, local, central, name):
    data[central[1]:central[1] + 4] = b"XXXX"


# (name, damage, the reason the line gives)
DAMAGES = [
    ("a local header overwritten", overwrite_local_header, "no local header where the central header says"),
    ("a local record zeroed", zero_local_record, "no local header where the central header says"),
    ("a local CRC that contradicts the central one", contradict_local_crc,
     "a local header disagrees with its central header"),
    ("a local size that contradicts the central one", contradict_local_size,
     "a local header disagrees with its central header"),
    ("a broken central header", break_central_header, "a record of another kind in the central directory"),
]


class DamagedArchiveTest(TempDirTest):
    def make(self, names, damaged_entry, damage, archive="A.zip"):
        """The files, their archive by zip, damaged; gives the archive's bytes."""
        src = self.path("src")
        for name in names:
            write_file(os.path.join(src, name), ("the contents of %s\n" % name).encode() * 3, T)
        zip_of(src, os.path.join(src, archive), names)
        path = self.path(archive)
        data = bytearray(open(os.path.join(src, archive), "rb").read())
        local, central = offsets(os.path.join(src, archive))
        damage(data, local, central, damaged_entry)
        shutil.rmtree(src)
        write_file(path, bytes(data), ARCHIVE_TIME)
        for name in names:
            write_file(self.path(name), ("the contents of %s\n" % name).encode() * 3, T)
        return bytes(data)

    def run_korvan(self, args):
        env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
        env["TZ"] = "UTC"
        p = subprocess.run([KORVAN] + args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=120, start_new_session=True)
        return p.returncode, p.stdout


class LongNameModeRemovesNothingFromADamagedArchive(DamagedArchiveTest):
    NAMES = ["first-long-name.txt", "sub/second.txt", "third.txt"]
    # (options, the line's close)
    RUNS = [
        ([], "nothing deleted"),
        (["--crc"], "nothing deleted"),
        (["-f"], "nothing deleted"),
        (["-t"], "nothing deleted"),
        (["-d"], "ZIP file not changed"),
        (["-d", "--crc"], "ZIP file not changed"),
        (["-d", "-t"], "ZIP file not changed"),
    ]

    def test_every_damage_under_every_option(self):
        for what, damage, reason in DAMAGES:
            for options, close in self.RUNS:
                with self.subTest(damage=what, options=options):
                    shutil.rmtree(self.dir)
                    os.mkdir(self.dir)
                    data = self.make(self.NAMES, "sub/second.txt", damage)
                    before = tree(self.dir)
                    code, out = self.run_korvan(["-l"] + options + ["A.zip"])
                    self.assertEqual(out, lf(b"\r\n" + entry_line("A.zip", " -- ZIP file not read in full (%s) -- %s"
                                                                  % (reason, close)) + DONE))
                    self.assertEqual(code, 1)
                    self.assertEqual(tree(self.dir), before, "every file, directory and the archive stay")
                    self.assertEqual(open(self.path("A.zip"), "rb").read(), data)

    def test_the_run_goes_on_to_the_next_archive(self):
        data = self.make(["one.txt"], "one.txt", contradict_local_crc)
        write_file(self.path("two.txt"), b"two\n", T)
        src = self.path("src2")
        write_file(os.path.join(src, "two.txt"), b"two\n", T)
        zip_of(src, os.path.join(src, "B.zip"), ["two.txt"])
        shutil.copy2(os.path.join(src, "B.zip"), self.path("B.zip"))
        shutil.rmtree(src)
        code, out = self.run_korvan(["-l", "A.zip", "B.zip"])
        self.assertEqual(out, lf(b"\r\n" + entry_line("A.zip", " -- ZIP file not read in full (a local header"
                                                      " disagrees with its central header) -- nothing deleted")
                                 + b"\r\n\r\n" + heading("B.zip") + entry_line("two.txt", " -- File deleted") + DONE))
        self.assertEqual(code, 1)
        self.assertTrue(os.path.exists(self.path("one.txt")))
        self.assertEqual(open(self.path("A.zip"), "rb").read(), data)
        self.assertFalse(os.path.exists(self.path("two.txt")))


class DosModeKeepsTheFileOfADamagedEntry(DamagedArchiveTest):
    NAMES = ["A.TXT", "B.TXT", "C.TXT"]

    def test_a_local_record_that_contradicts_its_central_header(self):
        for what, damage in [("crc", contradict_local_crc), ("size", contradict_local_size)]:
            for options in [[], ["/F"], ["/D"]]:
                with self.subTest(damage=what, options=options):
                    shutil.rmtree(self.dir)
                    os.mkdir(self.dir)
                    data = self.make(self.NAMES, "B.TXT", damage, archive="A.ZIP")
                    code, out = self.run_korvan(["A"] + options)
                    damaged = entry_line("B.TXT", " -- ZIP entry damaged -- file NOT deleted")
                    if options == ["/D"]:
                        # The walk still reads the entries; the two undamaged
                        # ones are marked, and the archiver refuses an archive
                        # that is not whole.
                        self.assertTrue(out.startswith(b"\r\n" + heading("A.ZIP")
                                                       + entry_line("A.TXT", " -- File marked for deletion")
                                                       + damaged
                                                       + entry_line("C.TXT", " -- File marked for deletion")), out)
                        self.assertEqual(open(self.path("A.ZIP"), "rb").read(), data)
                    else:
                        self.assertEqual(out, b"\r\n" + heading("A.ZIP") + entry_line("A.TXT", " -- File deleted")
                                         + damaged + entry_line("C.TXT", " -- File deleted") + DONE)
                        self.assertFalse(os.path.exists(self.path("A.TXT")))
                        self.assertFalse(os.path.exists(self.path("C.TXT")))
                    self.assertEqual(code, 1)
                    self.assertTrue(os.path.exists(self.path("B.TXT")), "the damaged entry's file stays")


if __name__ == "__main__":
    unittest.main()
