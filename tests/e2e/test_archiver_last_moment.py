"""The archiver's last moment, with the real binaries: the archiver's
messages show names as korvan's report does."""

import os
import subprocess
import unittest
import zipfile

from korvan_e2e import ARCHIVE_TIME, DT, KORVAN, PKZIP, TempDirTest, use_utc, write_file

use_utc()


def read(path):
    with open(path, "rb") as f:
        return f.read()


def zip_of(path, members):
    """An archive of (name, bytes), each entry dated DT, with the archives'
    own time."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, DT)
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    os.utime(path, (ARCHIVE_TIME, ARCHIVE_TIME))



class NamesInTheArchiversMessages(TempDirTest):
    """Entry names and the archive's own name, with ESC, BEL and a C1
    control in them, as the archiver's complaints on standard error show
    them: as korvan's report shows them, never as raw bytes."""

    NAME = "e\x1b[2J\x07\u009b.txt"
    ARCHIVE = "a\x1b]0;t\x07\u009b.zip"

    def korvan_shows(self, archive):
        """The entry's name and the archive's, as korvan's report shows
        them."""
        p = subprocess.run([KORVAN, "-l", archive.encode()], cwd=self.dir, env=dict(os.environ, TZ="UTC"),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60, start_new_session=True)
        lines = p.stdout.split(b"\r\n")
        heading_line = [l for l in lines if l.startswith(b"Comparing ")][0]
        archive_shown = heading_line[len(b"Comparing "):-len(b" to files in current directory")]
        entry = [l for l in lines if l.endswith(b" -- Matching file not found") and l.startswith(b"e")][0]
        return entry.split(b" -- ")[0].rstrip(b" "), archive_shown

    def test_whole_names(self):
        zip_of(self.path(self.ARCHIVE), [(self.NAME, b"e"), ("keep.txt", b"k")])
        entry_shown, archive_shown = self.korvan_shows(self.ARCHIVE)
        for raw in (entry_shown, archive_shown):
            self.assertNotIn(b"\x1b", raw)
            self.assertNotIn(b"\x07", raw)
        write_file(self.path("list"), (self.NAME.encode() + b"\r\n") * 2)
        escaped = "".join(c if c.isalnum() or c in "._" else "".join("%%%02X" % b for b in c.encode())
                          for c in self.ARCHIVE)
        p = subprocess.run([PKZIP, "-d", "-w", escaped, "@list"], cwd=self.dir, capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stderr, b'pkzip: "' + entry_shown + b'" is listed twice; "' + archive_shown
                         + b'" is not changed\n')

    def test_dos_names(self):
        zip_of(self.path("X.ZIP"), [("A.TXT", b"a"), ("B.TXT", b"b")])
        write_file(self.path("ZipFile.Rsp"), b"\x1b[2J\x07\x9b.TXT\r\n" * 2)
        p = subprocess.run([PKZIP, "-d", ".\\X.ZIP", "@.\\ZipFile.Rsp"], cwd=self.dir, capture_output=True,
                           timeout=60)
        self.assertEqual(p.returncode, 2)
        # ESC and BEL as their glyphs; 0x9B is a letter of code page 437.
        self.assertEqual(p.stderr, '''pkzip: "\u2190[2J\u2022\u00a2.TXT" is listed twice; ".\\X.ZIP" is not changed\n'''
                         .encode())


if __name__ == "__main__":
    unittest.main()
