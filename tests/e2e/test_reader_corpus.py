"""The ZIP directory reader on real archives: every .zip of the corpus
(KORVAN_CORPUS) and archives freshly made by Info-ZIP zip and Python's
zipfile, read through zip_dump (the reader over the fake host). No crash, no
hang, and the entries as the central directory gives them, checked against
Python's zipfile wherever it reads the archive. The corpus lies in
../shared/zip-corpus beside the repository; when it is missing, the corpus
test fails and says where it looked."""

import codecs
import os
import shutil
import subprocess
import unittest
import zipfile

from korvan_e2e import BIN_DIR, CORPUS, TempDirTest, tool_available

# zip_dump is built into tests/ of the build directory; KORVAN_ZIP_DUMP names
# another one.
ZIP_DUMP = os.environ.get("KORVAN_ZIP_DUMP") or os.path.join(BIN_DIR, "tests", "zip_dump")
TIMEOUT = 60
NO_DIRECTORY = b"Failed to find central ZIP directory for .\\ARCHIVE.ZIP"

# Archives on which the forward walk legitimately parts from zipfile, which
# finds the central directory from the end record and forgives
# inconsistencies. Each maps to what the reader must do instead, and why.
NONE_FOUND = "no central directory found"
WALK_DIFFERS = {
    "libzip/gap.zip": (NONE_FOUND, "bytes between local headers: the walk meets a record of no known kind"),
    "libzip/gap-add.zip": (NONE_FOUND, "bytes between local headers"),
    "libzip/gap-delete.zip": (NONE_FOUND, "bytes between local headers"),
    "libzip/gap-replace.zip": (NONE_FOUND, "bytes between local headers"),
    "libzip/incons-gap-before-local.zip": (NONE_FOUND, "bytes in front of a local header"),
    "libzip/incons-gap-before-cd.zip": (NONE_FOUND, "bytes in front of the central directory"),
    "libzip/incons-ef-local-size.zip": (NONE_FOUND, "a wrong local extra-field length steps to the wrong place"),
    "libzip/incons-local-compsize-larger.zip": (NONE_FOUND, "the local compressed size disagrees with the data"),
    "libzip/incons-local-compsize-smaller.zip": (NONE_FOUND, "the local compressed size disagrees with the data"),
    "libzip/incons-local-filename-long.zip": (NONE_FOUND, "a wrong local file-name length"),
    "libzip/incons-local-filename-short.zip": (NONE_FOUND, "a wrong local file-name length"),
    "libzip/incons-local-magic-bad.zip": (NONE_FOUND, "no local header at offset 0"),
    "libzip/junk-at-start.zip": (NONE_FOUND, "junk in front of the first local header; an archive must begin with one"),
    "yauzl/failure/invalid local file header signature 0x3034b50.zip": (NONE_FOUND, "no local header at offset 0"),
    "yauzl/success/unicode-path-extra-field.zip": (
        NONE_FOUND, "a data descriptor behind the data without flag bit 3: the walk meets the descriptor"),
    "libzip/incons-eocd64.zip": (
        NONE_FOUND, "sizes left to ZIP64 and an end record whose offset misses the central directory by one byte; "
                    "only an offset of 0xFFFFFFFF is followed through the ZIP64 locator"),
    "libzip/zip-in-archive-comment.zip": (
        [b"test"], "zipfile takes the end record of another archive kept in the comment; "
                   "the walk reads the archive's own directory"),
    "libzip/zip64-in-archive-comment.zip": (
        [b"testfile.txt"], "zipfile takes the end record of another archive kept in the comment"),
    "yauzl/failure/unexpected EOF.zip": (
        "size unknown", "central size 0xFFFFFFFF and no ZIP64 field: zipfile keeps 0xFFFFFFFF, the reader flags the size"),
}

# Archives whose entries zipfile and the reader agree on, but whose table may
# not count as complete: the end record's count disagrees with the directory,
# or the walk does not end at the end record.
INCOMPLETE = {
    "libzip/incons-file-count-high.zip": "the end record counts more entries",
    "libzip/incons-file-count-low.zip": "the end record counts fewer entries",
    "libzip/incons-file-count-overflow.zip": "the end record's count is wrong",
    "libzip/incons-central-file-comment-longer.zip": "a comment length that runs into the end record",
    "libzip/incons-cdoffset.zip": "the end record names no directory where the walk found one",
    # The table must account for every byte of the file.
    "libzip/incons-archive-comment-longer.zip": "the comment runs past the end of the file",
    "libzip/incons-archive-comment-shorter.zip": "bytes after the comment",
    "libzip/junk-at-end.zip": "bytes after the end record",
    "libzip/testextrabytes.zip": "bytes after the end record",
    "libzip/incons-central-compsize-larger-toolarge.zip": "central and local sizes disagree",
    "libzip/incons-central-compsize-larger.zip": "central and local sizes disagree",
    "libzip/incons-central-compsize-smaller.zip": "central and local sizes disagree",
    "libzip/incons-central-size-larger.zip": "central and local sizes disagree",
    "libzip/incons-local-size-larger.zip": "central and local sizes disagree",
    "libzip/incons-zip64-checkcons-overflow.zip": "central and local sizes disagree",
    "libzip/incons-ef-local-dupe-zip64-v1.zip": "central and local sizes disagree",
    "libzip/incons-central-crc.zip": "central and local CRC disagree",
    "libzip/incons-local-crc.zip": "central and local CRC disagree",
    "libzip/incons-local-filename-missing.zip": "central and local names disagree",
    "libzip/incons-local-filename.zip": "central and local names disagree",
    "libzip/incons-streamed.zip": "no data descriptor agrees with the central header",
    "libzip/incons-streamed-2.zip": "no data descriptor agrees with the central header",
    "libzip/incons-eocd64-gap.zip": "bytes between the ZIP64 end record and its locator",
    "libzip/multidisk.zip": "an archive of more than one disk",
    "yauzl/failure/multi-disk zip files are not supported found disk number 1.zip": "more than one disk",
    "yauzl/failure/absolute path C xt.zip": "central and local names disagree",
    "yauzl/failure/absolute path atxt.zip": "central and local names disagree",
    "yauzl/failure/invalid characters in fileName a txt.zip": "central and local names disagree",
    "yauzl/failure/invalid relative path xt.zip": "central and local names disagree",
    "yauzl/success/sloppy-filenames.zip": "central and local names disagree",
    "yauzl/failure/compressed uncompressed size mismatch for stored file 2147483647 5.zip":
        "the data would run into the central directory",
    "yauzl/failure/file data overflows file bounds 63 2147483647 308.zip":
        "the data would run into the central directory",
    "yauzl/failure/not enough bytes in the stream expected 2048576 got only 1000000.zip":
        "central and local sizes disagree",
    "yauzl/failure/too many bytes in the stream expected 82496 got at least 98304.zip":
        "central and local sizes disagree",
}


def run_dump(path):
    """zip_dump's description of an archive: (report lines, entries, complete)."""
    p = subprocess.run([ZIP_DUMP, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIMEOUT)
    if p.returncode != 0:
        raise AssertionError("zip_dump ended with %d on %s: %r" % (p.returncode, path, p.stderr[-500:]))
    report, entries, complete = [], [], None
    for line in p.stdout.decode("ascii").splitlines():
        kind, _, rest = line.partition("\t")
        fields = rest.split("\t")
        if kind == "report":
            report.append(unescape(rest))
        elif kind == "entry":
            entries.append((unescape(fields[0]), int(fields[1]), int(fields[2]), int(fields[3]),
                            fields[4] == "1", fields[5] == "1"))
        elif kind == "complete":
            complete = rest == "1"
        else:
            raise AssertionError("unexpected zip_dump line %r on %s" % (line, path))
    if complete is None:
        raise AssertionError("zip_dump gave no completeness line on %s" % path)
    return report, entries, complete


def unescape(text):
    return codecs.escape_decode(text.encode("ascii"))[0]


def zipfile_entries(path):
    """The entries as zipfile reads them, in the reader's terms: the name
    after its last "/" (of at most 255 bytes read), cut to 12; the size; the
    DOS date and time words; whether the name was cut; whether the size is
    above 32 bits. None when zipfile cannot read the central directory."""
    try:
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
    except (zipfile.BadZipFile, NotImplementedError, ValueError, OSError, EOFError):
        return None
    out = []
    for info in infos:
        raw = info.orig_filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
        if b"\0" in raw:
            return None  # zipfile cuts names at a zero byte; the reader keeps them
        read = raw[:255]
        base = read[read.rfind(b"/") + 1:]
        year, month, day, hour, minute, second = info.date_time
        date = ((year - 1980) << 9) | (month << 5) | day
        time = (hour << 11) | (minute << 5) | (second // 2)
        over = info.file_size > 0xFFFFFFFF
        out.append((base[:12], 0xFFFFFFFF if over else info.file_size, date, time,
                    len(base) > 12 or len(raw) > 255, over))
    return out


def corpus_archives():
    for root, _dirs, files in os.walk(CORPUS):
        for name in sorted(files):
            if name.lower().endswith(".zip"):
                path = os.path.join(root, name)
                yield os.path.relpath(path, CORPUS).replace(os.sep, "/"), path


class Corpus(unittest.TestCase):
    def setUp(self):
        if not os.path.isfile(ZIP_DUMP):
            self.fail("zip_dump not built: %s (set KORVAN_BIN_DIR or KORVAN_ZIP_DUMP)" % ZIP_DUMP)
        # The corpus lies beside the repository, in ../shared/zip-corpus (or
        # where KORVAN_CORPUS points). Without it this test would prove
        # nothing, so a missing corpus is a failure, not a skip.
        if not os.path.isdir(CORPUS):
            self.fail("no corpus at %s: the corpus test reads ../shared/zip-corpus beside the repository "
                      "(or the directory KORVAN_CORPUS names); it is missing" % os.path.normpath(CORPUS))

    def test_every_archive(self):
        seen = set()
        for rel, path in corpus_archives():
            seen.add(rel)
            with self.subTest(archive=rel):
                report, entries, complete = run_dump(path)
                for line in report:
                    self.assertIn(line, (NO_DIRECTORY,), "no other line is possible below 65536 entries")
                if report:
                    self.assertEqual(entries, [], "no entries without a central directory")
                    self.assertFalse(complete)
                expected = zipfile_entries(path)
                if rel in WALK_DIFFERS:
                    self.check_differing(rel, report, entries, expected)
                elif expected is not None:
                    self.assertEqual(entries, expected)
                    if expected:
                        self.assertEqual(report, [])
                    self.assertEqual(complete, rel not in INCOMPLETE, INCOMPLETE.get(rel, "a whole directory"))
        self.assertGreater(len(seen), 100, "the corpus is much smaller than expected")
        for rel in list(WALK_DIFFERS) + list(INCOMPLETE):
            self.assertIn(rel, seen, "listed archive missing from the corpus")

    def check_differing(self, rel, report, entries, expected):
        want, why = WALK_DIFFERS[rel]
        if want == NONE_FOUND:
            self.assertEqual(report, [NO_DIRECTORY], why)
            return
        self.assertIsNotNone(expected, "zipfile reads it; otherwise it needs no entry in the list")
        if want == "size unknown":
            self.assertEqual([e[:4] + (e[4], True) for e in expected], entries, why)
        else:
            self.assertEqual([e[0] for e in entries], want, why)
            self.assertNotEqual(entries, expected, "the difference has gone: drop the entry from the list")


def make_members(directory):
    """A few files with names and times of several kinds."""
    members = {
        "README.TXT": b"read me\n",
        "docs/GUIDE.TXT": b"a guide " * 100,
        "docs/LONGFILENAME.TXT": b"long",
        "EMPTY.DAT": b"",
        "data/BIG.BIN": bytes(range(256)) * 300,
    }
    for i, (name, data) in enumerate(members.items()):
        path = os.path.join(directory, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1700000000 + 3 * i, 1700000000 + 3 * i))  # odd and even seconds
    return list(members)


class FreshArchives(TempDirTest):
    """Archives made here by the writers the reader meets in practice."""

    def setUp(self):
        super().setUp()
        if not os.path.isfile(ZIP_DUMP):
            self.fail("zip_dump not built: %s" % ZIP_DUMP)
        self.src = self.path("src")
        os.makedirs(self.src)
        self.members = make_members(self.src)

    def check(self, archive):
        report, entries, complete = run_dump(archive)
        expected = zipfile_entries(archive)
        self.assertIsNotNone(expected)
        self.assertEqual(report, [])
        self.assertEqual(entries, expected)
        self.assertEqual(len(entries), len(self.members))
        self.assertTrue(complete)
        return entries

    def info_zip(self, name, *options, to_pipe=False):
        archive = self.path(name)
        if not to_pipe:
            subprocess.run(["zip", "-q", "-X"] + list(options) + [archive] + self.members, cwd=self.src, check=True,
                           timeout=60)
        else:
            p = subprocess.run(["zip", "-q"] + list(options) + ["-"] + self.members, cwd=self.src,
                               stdout=subprocess.PIPE, check=True, timeout=60)
            with open(archive, "wb") as out:
                out.write(p.stdout)
        return archive

    @unittest.skipUnless(tool_available("zip"), "Info-ZIP zip is not installed")
    def test_info_zip(self):
        entries = self.check(self.info_zip("plain.zip"))
        names = [e[0] for e in entries]
        self.assertIn(b"LONGFILENAME", names)
        self.assertTrue(entries[names.index(b"LONGFILENAME")][4], "the name was cut")

    @unittest.skipUnless(tool_available("zip"), "Info-ZIP zip is not installed")
    def test_info_zip_with_comment_and_stored(self):
        archive = self.info_zip("stored.zip", "-0")
        subprocess.run(["zip", "-q", "-z", archive], input=b"an archive comment\n", check=True, timeout=60)
        self.check(archive)

    @unittest.skipUnless(tool_available("zip"), "Info-ZIP zip is not installed")
    def test_info_zip_forced_zip64(self):
        archive = self.info_zip("zip64.zip", "-fz")
        with open(archive, "rb") as f:
            data = f.read()
        central = data.find(b"PK\x01\x02")
        self.assertEqual(data[central + 24:central + 28], b"\xff\xff\xff\xff", "ZIP64 sizes in the central headers")
        self.check(archive)

    @unittest.skipUnless(tool_available("zip"), "Info-ZIP zip is not installed")
    def test_info_zip_to_a_pipe(self):
        # Written to a pipe, zip cannot go back to fill in sizes: data
        # descriptors, and ZIP64 local headers.
        archive = self.info_zip("piped.zip", to_pipe=True)
        with open(archive, "rb") as f:
            head = f.read(30)
        self.assertTrue(int.from_bytes(head[6:8], "little") & 8, "the archive has data descriptors")
        self.check(archive)

    @unittest.skipUnless(tool_available("zip"), "Info-ZIP zip is not installed")
    def test_info_zip_reading_a_pipe(self):
        # Reading its input from a pipe, zip cannot know the size ahead:
        # ZIP64 local headers, and with its output to a pipe as well, data
        # descriptors too.
        data = b"".join(b"line %d\n" % i for i in range(5000))
        for to_pipe in (False, True):
            with self.subTest(to_pipe=to_pipe):
                archive = self.path("stdin-%d.zip" % to_pipe)
                command = "zip -q - - | cat >'%s'" % archive if to_pipe else "zip -q '%s' -" % archive
                subprocess.run(command, shell=True, input=data, check=True, timeout=60)
                with open(archive, "rb") as f:
                    head = f.read(30)
                self.assertEqual(head[18:22], b"\xff\xff\xff\xff", "a ZIP64 local header")
                report, entries, complete = run_dump(archive)
                self.assertEqual((report, complete), ([], True))
                self.assertEqual(entries, zipfile_entries(archive))
                self.assertEqual([e[:2] for e in entries], [(b"-", len(data))])

    def test_python_zipfile(self):
        archive = self.path("python.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            for name in self.members:
                z.write(os.path.join(self.src, name), name)
        self.check(archive)

    def test_python_zipfile_streamed(self):
        # An unseekable output makes zipfile write data descriptors.
        class Unseekable:
            def __init__(self, f):
                self.f = f

            def write(self, b):
                return self.f.write(b)

            def flush(self):
                self.f.flush()

        archive = self.path("streamed.zip")
        with open(archive, "wb") as f:
            with zipfile.ZipFile(Unseekable(f), "w", zipfile.ZIP_DEFLATED) as z:
                for name in self.members:
                    z.write(os.path.join(self.src, name), name)
        with open(archive, "rb") as f:
            self.assertTrue(int.from_bytes(f.read(8)[6:8], "little") & 8, "the archive has data descriptors")
        self.check(archive)


class ThroughKorvan(TempDirTest):
    """The archive list and the reader's own lines in korvan's report."""

    def failed(self, path):
        """One archive's part of the report: a line end, the line, a line end."""
        return b"\r\nFailed to find central ZIP directory for " + path.encode("cp437") + b"\r\n\r\n"

    DONE = b"\r\nProcessing done.\r\n\r\n"

    def test_archives_in_byte_order_with_their_failure_lines(self):
        for name in ("ARC2.ZIP", "ARC10.ZIP", "ARC1.ZIP", "A_.ZIP", "A.ZIP"):
            with open(self.path(name), "wb") as f:
                f.write(b"no archive")
        os.mkdir(self.path("PLAIN.ZIP"))  # a plain directory is passed over
        code, out = self.korvan("*.zip")
        self.assertEqual(code, 1, "no archive was read")
        self.assertEqual(out, b"".join(self.failed(".\\" + n) for n in
                                       ("A.ZIP", "ARC1.ZIP", "ARC10.ZIP", "ARC2.ZIP", "A_.ZIP")) + self.DONE)

    def test_a_directory_with_another_attribute_is_listed_and_fatal(self):
        os.mkdir(self.path("RO.ZIP"))
        os.chmod(self.path("RO.ZIP"), 0o555)  # read-only: attributes 17
        self.addCleanup(os.chmod, self.path("RO.ZIP"), 0o755)
        code, out = self.korvan("ro")
        self.assertEqual((code, out),
                         (1, b"\r\n\a\r\nError -- input file .\\RO.ZIP does not exist in current directory\r\n\r\n"))

    def test_paths_longer_than_65_characters_are_shown_whole(self):
        directory = "/".join(["dddddddd.ddd"] * 4 + ["ddddddd"])  # names DOS can list
        self.assertEqual(len(directory), 59)
        os.makedirs(self.path(directory))
        template = directory + "/*.zip"
        self.assertEqual(len(template), 65)
        path = directory.upper().replace("/", "\\") + "\\ABCDEFGH.ZIP"
        self.assertEqual(len(path), 72)
        archive = self.path(directory, "ABCDEFGH.ZIP")
        with open(archive, "wb") as f:
            f.write(b"no archive")
        code, out = self.korvan(template)
        self.assertEqual((code, out), (1, self.failed(path) + self.DONE))
        os.chmod(archive, 0o444)  # read-only: the open for writing too fails
        code, out = self.korvan(template)
        self.assertEqual((code, out), (1, b"\r\n\a\r\nError -- cannot open input file " + path.encode() + b"\r\n\r\n"))


if __name__ == "__main__":
    unittest.main()
