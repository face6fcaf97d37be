"""Long-name mode as a newcomer meets it: the names people type, the names
extractors write, and a tool that behaves like the others on a POSIX host.
Each class holds one behaviour, with the real binaries and real extractors."""

import gzip
import json
import os
import shutil
import subprocess
import tarfile
import unicodedata
import unittest
import zipfile

from korvan_e2e import (DONE, DONE_LF, DT, KORVAN, T, TempDirTest, dated_zip, heading_lf, tool_available, tree,
                        use_utc, write_file)

use_utc()


def columns(text):
    """The columns text takes on a terminal: wide characters two, combining
    marks none."""
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def line(name, *texts):
    """The name filled with blanks to 12 columns, then the texts."""
    return (name + " " * max(0, 12 - columns(name)) + "".join(texts)).encode() + b"\n"


def make_zip(path, members):
    """members: (name, bytes); DOS time DT for every entry."""
    dated_zip(path, members, zipfile.ZIP_STORED)


def run(args, cwd, **kw):
    """(exit code, standard output, standard error)."""
    env = dict(os.environ, TZ="UTC")
    env.update(kw.pop("env", {}))
    p = subprocess.run([KORVAN] + list(args), cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60, start_new_session=True, **kw)
    return p.returncode, p.stdout, p.stderr


def run_refused(test, args):
    """korvan in test's directory without root's overriding of permissions,
    where it runs as root (setpriv drops them from the bounding set it runs
    it under): (exit code, standard output, standard error)."""
    prefix = []
    if os.geteuid() == 0:
        if shutil.which("setpriv") is None:
            test.skipTest("root, and no setpriv to run korvan without its override of permissions")
        prefix = ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"]
    env = dict(os.environ, TZ="UTC")
    p = subprocess.run(prefix + [KORVAN] + args, cwd=test.dir, env=env, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60, start_new_session=True)
    return p.returncode, p.stdout, p.stderr


class BracketsInATemplate(TempDirTest):
    """A template that names a file is that file; before, 'report [final].zip'
    was the pattern that matched 'report f.zip', and -d deleted that
    archive."""

    def setUp(self):
        super().setUp()
        make_zip(self.path("report [final].zip"), [("final.txt", b"final\n")])
        make_zip(self.path("report f.zip"), [("f.txt", b"f\n")])
        write_file(self.path("final.txt"), b"final\n", T)
        write_file(self.path("f.txt"), b"f\n", T)

    def test_the_named_archive_is_the_one_cleaned(self):
        final, f = "report [final].zip", "report f.zip"
        cases = [
            # args, the archives compared, the files gone
            (["-l", final], [final], ["final.txt"]),
            (["-l", "report [final]"], [final], ["final.txt"]),
            (["-l", "-d", final], [final], [final]),
            # The shell's expansion of an unquoted *.zip: both archives, each once.
            (["-l", "-t", final, f], [final, f], []),
            # A template that names no file is still a pattern.
            (["-l", "-t", "report [fx].zip"], [f], []),
        ]
        for args, compared, gone in cases:
            with self.subTest(args=args):
                self.setUp()
                before = tree(self.dir)
                code, out, err = run(args, self.dir)
                self.assertEqual(code, 0, err)
                self.assertEqual([l for l in out.split(b"\n") if l.startswith(b"Comparing")],
                                 [b"Comparing %s to files in current directory" % a.encode() for a in compared])
                after = tree(self.dir)
                for name in gone:
                    self.assertNotIn(name, after)
                    del before[name]
                self.assertEqual(after, before, "nothing else is touched")

    def test_the_report_of_the_bracketed_archive(self):
        code, out, err = run(["-l", "report [final].zip"], self.dir)
        self.assertEqual(out, b"\n" + heading_lf("report [final].zip") + line("final.txt", " -- File deleted") + DONE_LF)
        self.assertEqual((code, err), (0, b""))



class LikeTheOtherToolsHere(TempDirTest):
    """Long-name mode on a POSIX host: LF line ends, messages about the run on
    standard error without a bell, a closed pipe ends the run quietly. DOS
    mode keeps CR LF, its texts and its runtime errors."""

    def setUp(self):
        super().setUp()
        names = ["d%02d/f%04d.txt" % (i % 40, i) for i in range(3000)]
        make_zip(self.path("X.zip"), [(n, b"x") for n in names])
        make_zip(self.path("SAMPLE.ZIP"), [("A.TXT", b"a\n")])
        write_file(self.path("A.TXT"), b"a\n", T)

    def test_lines_end_in_lf(self):
        code, out, err = run(["-l", "-t", "X.zip"], self.dir)
        self.assertEqual((code, err), (0, b""))
        self.assertNotIn(b"\r", out)
        self.assertEqual(len([l for l in out.split(b"\n") if l.endswith(b"Directory not found")]), 40)
        self.assertTrue(out.endswith(b"\n\nProcessing done.\n\n"), out[-40:])

    def test_names_are_padded_by_their_columns_on_a_terminal(self):
        names = ["日本語.txt", "cafe\u0301.txt", "한국.md", "plain.txt"]
        make_zip(self.path("W.zip"), [(n, b"w") for n in names])
        code, out, err = run(["-l", "-t", "W.zip"], self.dir)
        self.assertEqual(out, b"\n" + heading_lf("W.zip")
                         + b"".join(line(n, " -- Matching file not found") for n in names)
                         + b"\nTest specified -- directory files not deleted\n" + DONE_LF)
        # The texts after the names begin in one column.
        self.assertEqual(line(names[0], "")[:-1], "日本語.txt  ".encode())
        self.assertEqual(line(names[1], "")[:-1], "cafe\u0301.txt    ".encode())

    def test_messages_about_the_run_go_to_standard_error_without_a_bell(self):
        cases = [
            (["-l", "none.zip"], b"korvan: No file found matching file specification\n"),
            (["-l", "none.zip", "X.zip"], b"korvan: No file found matching none.zip\n"),
            # A name outside code page 437 as it is; controls as the report
            # shows them (a glyph, an escape).
            (["-l", "ничего.zip", "X.zip"], "korvan: No file found matching ничего.zip\n".encode()),
            (["-l", "a\x1b[31m\u009b.zip", "X.zip"],
             "korvan: No file found matching a\u2190[31m\\u009B.zip\n".encode()),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                code, out, err = run(args, self.dir)
                self.assertEqual((code, out, err), (1, b"", message))

    def test_an_archive_that_cannot_be_opened_is_named_as_it_is(self):
        shutil.copy(self.path("SAMPLE.ZIP"), self.path("дом.zip"))
        os.chmod(self.path("дом.zip"), 0)
        code, out, err = run_refused(self, ["-l", "дом.zip"])
        # The empty line before an archive's heading is out already.
        self.assertEqual((code, out, err), (1, b"\n", "korvan: Error -- cannot open input file дом.zip\n".encode()))

    def test_dos_mode_keeps_its_texts_on_standard_output(self):
        code, out, err = run(["none.zip"], self.dir)
        self.assertEqual((code, out, err), (1, b"\a\r\nNo file found matching file specification\r\n\r\n", b""))
        code, out, err = run(["sample", "/T"], self.dir)
        self.assertEqual(code, 0)
        self.assertIn(b"A.TXT        -- File found, but NOT deleted from directory\r\n", out)

    def pipe_to_head(self, args):
        """korvan ARGS | head -n 3: (korvan's exit status, its standard error,
        what head printed)."""
        env = dict(os.environ, TZ="UTC")
        p = subprocess.Popen([KORVAN] + args, cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        head = subprocess.run(["head", "-n", "3"], stdin=p.stdout, stdout=subprocess.PIPE, timeout=60)
        p.stdout.close()
        err = p.stderr.read()
        p.stderr.close()
        return p.wait(timeout=60), err, head.stdout

    def test_a_closed_pipe_ends_the_run_quietly(self):
        # A report far beyond what the pipe and head's reading hold.
        make_zip(self.path("BIG.zip"), [("e%06d.txt" % i, b"") for i in range(40000)])
        before = tree(self.dir)
        code, err, shown = self.pipe_to_head(["-l", "-t", "BIG.zip"])
        self.assertEqual((code, err), (141, b""))
        self.assertEqual(shown, b"\nComparing BIG.zip to files in current directory\n\n")
        self.assertEqual(tree(self.dir), before)

    def test_a_closed_pipe_in_dos_mode_is_still_runtime_error_101(self):
        make_zip(self.path("BIG.zip"), [("e%06d.txt" % i, b"") for i in range(40000)])
        code, err, shown = self.pipe_to_head(["big", "/T"])
        self.assertEqual(code, 101)
        self.assertRegex(err, rb"^Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\.\n$")
        self.assertEqual(shown.count(b"\r\n"), 3)


class AFileInADirectoryThatCannotBeRead(TempDirTest):
    """A directory without its read and search permission tells nothing of
    the files in it: an entry there is neither found nor missing, its line
    says so, nothing in the directory changes and the run ends with exit
    code 1; the other entries go on as always. The same for a ZIP archive
    and for one read through libarchive."""

    def run_refused(self, args):
        return run_refused(self, args)

    def test_the_line_says_the_directory_cannot_be_read(self):
        write_file(self.path("shut/a.txt"), b"a\n", T)
        write_file(self.path("shut/inner/b.txt"), b"b\n", T)
        write_file(self.path("top.txt"), b"top\n", T)
        names = ("shut/a.txt", "shut/inner/b.txt", "top.txt")
        make_zip(self.path("A.zip"), [(name, open(self.path(name), "rb").read()) for name in names])
        with tarfile.open(self.path("A.tar"), "w") as t:
            for name in names:
                t.add(self.path(name), arcname=name)
        tree_before = tree(self.path("shut"))
        os.chmod(self.path("shut"), 0)
        self.addCleanup(os.chmod, self.path("shut"), 0o755)
        unreadable = (line("shut/a.txt", " -- Directory cannot be read -- file NOT deleted")
                      + line("shut/inner/b.txt", " -- Directory cannot be read -- file NOT deleted"))
        inner = line("shut/inner", " -- Directory cannot be read -- directory NOT removed")
        directory = {True: inner + line("shut", " -- Directory found, but NOT removed"),
                     False: inner + line("shut", " -- Directory not empty")}
        for archive, options, top in [("A.zip", [], " -- File deleted"), ("A.tar", [], " -- File deleted"),
                                      ("A.zip", ["--crc"], " -- File deleted"),
                                      ("A.zip", ["-t"], " -- File found, but NOT deleted from directory")]:
            with self.subTest(archive=archive, options=options):
                write_file(self.path("top.txt"), b"top\n", T)
                code, out, err = self.run_refused(["-l"] + options + [archive])
                test_line = b"\nTest specified -- directory files not deleted\n" if options == ["-t"] else b""
                self.assertEqual(out, b"\n" + heading_lf(archive) + unreadable + line("top.txt", top)
                                 + directory[options == ["-t"]] + test_line + DONE_LF)
                self.assertEqual((code, err), (1, b""))
                os.chmod(self.path("shut"), 0o755)
                self.assertEqual(tree(self.path("shut")), tree_before)
                os.chmod(self.path("shut"), 0)
        code, out, err = self.run_refused(["-l", "-t", "--json", "A.zip"])
        records = [json.loads(l) for l in out.splitlines()]
        self.assertEqual([(r["type"], r["entry"], r["reason"]) for r in records if r["type"] in ("entry", "directory")],
                         [("entry", "shut/a.txt", "directory_unreadable"),
                          ("entry", "shut/inner/b.txt", "directory_unreadable"), ("entry", "top.txt", "test"),
                          ("directory", "shut/inner", "directory_unreadable"), ("directory", "shut", "test")])
        self.assertEqual(code, 1)


# The flag bits raw_zip gives each name.
WANTED_FLAGS = {}


class AnArchiveInADirectoryThatCannotBeRead(TempDirTest):
    """An archive's directory that may be searched but not read: the archive
    itself can be read, its directory cannot be looked through. Its line
    says so, nothing of it is compared, and the run goes on to the next
    archive, exit code 1; before, "Runtime error 005" stopped the run."""

    def test_its_line_and_the_run_goes_on(self):
        write_file(self.path("xonly/a.txt"), b"a\n", T)
        make_zip(self.path("xonly/a.zip"), [("a.txt", b"a\n")])
        with tarfile.open(self.path("xonly/x.tar"), "w") as t:
            t.add(self.path("xonly/a.txt"), arcname="a.txt")
        make_zip(self.path("b.zip"), [("b.txt", b"b\n")])
        before = tree(self.path("xonly"))
        os.chmod(self.path("xonly"), 0o311)
        self.addCleanup(os.chmod, self.path("xonly"), 0o755)
        for options in ([], ["--crc"]):
            with self.subTest(options=options):
                write_file(self.path("b.txt"), b"b\n", T)
                code, out, err = run_refused(self, ["-l"] + options + ["xonly/a.zip", "b.zip", "xonly/x.tar"])
                # The archives in byte order of their paths.
                self.assertEqual(out, b"\n" + heading_lf("b.zip") + line("b.txt", " -- File deleted")
                                 + b"\n\n" + line("a.zip", " -- Directory cannot be read -- nothing deleted")
                                 + b"\n\n" + line("x.tar", " -- Directory cannot be read -- nothing deleted")
                                 + DONE_LF)
                self.assertEqual((code, err), (1, b""))
                self.assertFalse(os.path.exists(self.path("b.txt")))
        os.chmod(self.path("xonly"), 0o755)
        self.assertEqual(tree(self.path("xonly")), before)


def raw_zip(path, members):
    """members: (raw name bytes, data, system that made it, flag bits); DOS
    time DT. Imitates archives made on FAT or NTFS (create_system 0 or 11) and
    by macOS (3, decomposed UTF-8 names)."""
    with zipfile.ZipFile(path, "w") as z:
        for raw, data, system, flags in members:
            info = zipfile.ZipInfo("x", DT)
            info.filename = raw.decode("latin-1")  # written back as these bytes
            info.create_system = system
            WANTED_FLAGS[info.filename] = flags  # zipfile sets flag_bits afresh as it writes
            if raw.endswith((b"/", b"\\")):
                info.external_attr = 0x10
            z.writestr(info, data)


class NamesExtractorsWrite(TempDirTest):
    """unzip writes a CP437 name of a FAT-made archive as ISO 8859-1 bytes;
    unzip and bsdtar make directories of backslashes; a decomposed name may
    land composed. Each form is tried; where two exist, neither counts."""

    def setUp(self):
        super().setUp()
        self._encode = zipfile.ZipInfo._encodeFilenameFlags
        zipfile.ZipInfo._encodeFilenameFlags = lambda info: (info.filename.encode("latin-1"),
                                                             info.flag_bits | WANTED_FLAGS.get(info.filename, 0))
        self.addCleanup(setattr, zipfile.ZipInfo, "_encodeFilenameFlags", self._encode)

    def extract(self, tool, archive, where):
        os.makedirs(where, exist_ok=True)
        command = {"unzip": ["unzip", "-q", "-o"], "bsdtar": ["bsdtar", "-xf"]}[tool]
        # unzip warns (exit status 1) of the backslashes it turned into "/".
        # bsdtar converts names to the locale's form, and writes none in the
        # C locale: a UTF-8 one, as a user's is.
        env = dict(os.environ, LC_ALL="C.UTF-8")
        p = subprocess.run(command + [archive], cwd=where, env=env, capture_output=True, timeout=60)
        self.assertLessEqual(p.returncode, 1, p.stderr)
        for root, dirs, files in os.walk(os.fsencode(where)):
            for name in files:
                os.utime(os.path.join(root, name), (T, T))

    def test_what_each_extractor_wrote_is_cleaned_up(self):
        cafe = b"caf\x82.txt"  # CP437
        nfd = "cafe\u0301 au lait.txt".encode()
        cases = [
            # tool, members, the files it writes, the report's lines after the heading
            ("unzip", [(cafe, b"1", 0, 0)], [b"caf\xe9.txt"], [line("café.txt", " -- File deleted")]),
            ("unzip", [(b"d\\", b"", 0, 0), (b"d\\e\\", b"", 0, 0), (b"d\\e\\f.txt", b"2", 0, 0)],
             [b"d/e/f.txt"],
             [line("d\\e\\f.txt", " -- File deleted"), line("d/e", " -- Directory removed"),
              line("d", " -- Directory removed")]),
            ("bsdtar", [(b"x\\y.txt", b"3", 11, 0)], [b"x/y.txt"],
             [line("x\\y.txt", " -- File deleted"), line("x", " -- Directory removed")]),
            # Debian's bsdtar (3.6) writes a decomposed name composed when
            # the archive says it is UTF-8, whatever system made it, and as
            # it is when not; unzip keeps it as it is.
            ("bsdtar", [(nfd, b"4", 3, 0)], [nfd], [line(nfd.decode(), " -- File deleted")]),
            ("bsdtar", [(nfd, b"4", 3, 0x800)], [unicodedata.normalize("NFC", nfd.decode()).encode()],
             [line(nfd.decode(), " -- File deleted")]),
            ("bsdtar", [(nfd, b"4", 0, 0x800)], [unicodedata.normalize("NFC", nfd.decode()).encode()],
             [line(nfd.decode(), " -- File deleted")]),
            ("unzip", [(nfd, b"4", 3, 0x800)], [nfd], [line(nfd.decode(), " -- File deleted")]),
            ("unzip", [(b"r\\" + cafe, b"5", 0, 0)], [b"r/caf\xe9.txt"],
             [line("r\\café.txt", " -- File deleted"), line("r", " -- Directory removed")]),
        ]
        for tool, members, written, report in cases:
            with self.subTest(tool=tool, names=[m[0] for m in members]):
                if not tool_available(tool):
                    self.skipTest(tool + " is not installed")
                work = self.path(tool + str(len(os.listdir(self.dir))))
                os.makedirs(work)
                raw_zip(os.path.join(work, "A.zip"), members)
                self.extract(tool, "A.zip", work)
                on_disk = sorted(p for p in tree(os.fsencode(work)) if p != b"A.zip")
                self.assertTrue(set(written) <= set(on_disk), on_disk)
                code, out, err = run(["-l", "A.zip"], work)
                self.assertEqual(out, b"\n" + heading_lf("A.zip") + b"".join(report) + DONE_LF)
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(sorted(tree(os.fsencode(work))), [b"A.zip"], "what the extractor wrote is gone")

    def test_a_composed_name_on_disk_is_found_for_a_decomposed_entry(self):
        # bsdtar builds that convert to the locale's form write this one.
        nfd = "cafe\u0301 au lait.txt"
        raw_zip(self.path("A.zip"), [(nfd.encode(), b"1", 3, 0x800)])
        write_file(self.path("caf\u00e9 au lait.txt"), b"1", T)
        code, out, err = run(["-l", "A.zip"], self.dir)
        self.assertEqual(out, b"\n" + heading_lf("A.zip") + line(nfd, " -- File deleted") + DONE_LF)
        self.assertEqual(os.listdir(self.dir), ["A.zip"])

    def test_bsdtar_composes_the_decomposed_name_of_a_tar_archive_too(self):
        if not tool_available("bsdtar"):
            self.skipTest("bsdtar is not installed")
        nfd = "cafe\u0301 au lait.txt"
        write_file(self.path("src"), b"1", T)
        with tarfile.open(self.path("A.tar"), "w", format=tarfile.PAX_FORMAT) as t:
            t.add(self.path("src"), arcname=nfd)
        os.remove(self.path("src"))
        self.extract("bsdtar", "A.tar", self.dir)
        nfc = unicodedata.normalize("NFC", nfd)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["A.tar", nfc]))
        code, out, err = run(["-l", "A.tar"], self.dir)
        # libarchive gives korvan the name composed too.
        self.assertEqual(out, b"\n" + heading_lf("A.tar") + line(nfc, " -- File deleted") + DONE_LF)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(os.listdir(self.dir), ["A.tar"])

    def test_a_decomposed_name_that_libarchive_composes_is_found_as_it_was_written(self):
        # GNU tar and 7-Zip write the name of a macOS-made tar archive as it
        # is, decomposed; libarchive gives it korvan composed.
        nfd = "cafe\u0301 au lait.txt"
        nfc = unicodedata.normalize("NFC", nfd)
        for tool, command in [("tar", ["tar", "-xf", "A.tar"]), ("7z", ["7z", "x", "-y", "-bso0", "A.tar"])]:
            with self.subTest(tool=tool):
                if not tool_available(tool):
                    self.skipTest(tool + " is not installed")
                work = self.path(tool)
                write_file(os.path.join(work, "src"), b"1", T)
                with tarfile.open(os.path.join(work, "A.tar"), "w", format=tarfile.PAX_FORMAT) as t:
                    t.add(os.path.join(work, "src"), arcname=nfd)
                os.remove(os.path.join(work, "src"))
                subprocess.run(command, cwd=work, check=True, capture_output=True, timeout=60,
                               env=dict(os.environ, LC_ALL="C.UTF-8"))
                os.utime(os.path.join(work, nfd), (T, T))
                self.assertEqual(sorted(os.listdir(work)), sorted(["A.tar", nfd]))
                code, out, err = run(["-l", "A.tar"], work)
                self.assertEqual(out, b"\n" + heading_lf("A.tar") + line(nfc, " -- File deleted") + DONE_LF)
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(os.listdir(work), ["A.tar"])
        # Both forms there: neither counts.
        write_file(self.path("both/" + nfd), b"1", T)
        write_file(self.path("both/" + nfc), b"1", T)
        with tarfile.open(self.path("both/A.tar"), "w", format=tarfile.PAX_FORMAT) as t:
            t.add(self.path("both/" + nfd), arcname=nfd)
        code, out, err = run(["-l", "A.tar"], self.path("both"))
        self.assertEqual(out, b"\n" + heading_lf("A.tar") + line(nfc, " -- Matching file not found") + DONE_LF)
        self.assertEqual(len(os.listdir(self.path("both"))), 3)

    def test_two_forms_on_disk_neither_counts(self):
        if not tool_available("unzip"):
            self.skipTest("unzip is not installed")
        raw_zip(self.path("A.zip"), [(b"caf\x82.txt", b"1", 0, 0)])
        self.extract("unzip", "A.zip", self.dir)
        write_file(self.path("café.txt"), b"1", T)  # the user's own, under the UTF-8 form
        before = tree(os.fsencode(self.dir))
        code, out, err = run(["-l", "A.zip"], self.dir)
        self.assertEqual(out, b"\n" + heading_lf("A.zip") + line("café.txt", " -- Matching file not found") + DONE_LF)
        self.assertEqual(tree(os.fsencode(self.dir)), before)


class FilesThatDifferInTimeAlone(TempDirTest):
    """After an extraction that restores no time, or one that applies today's
    offset to a summer date, a line on standard error at the end says how
    many files differ in time alone, how many by exactly one hour, and which
    option compares contents instead. The match stays exact; the report is
    unchanged."""

    def make(self):
        with zipfile.ZipFile(self.path("S.zip"), "w") as z:
            for name, dt in (("summer.txt", (2022, 7, 1, 12, 0, 0)), ("winter.txt", (2022, 1, 10, 12, 0, 0)),
                             ("SUMMER2.TXT", (2022, 8, 1, 9, 30, 4))):
                z.writestr(zipfile.ZipInfo(name, dt), name.encode())

    def extract(self, how, tz):
        env = dict(os.environ, TZ=tz)
        command = {"7zz": [shutil.which("7zz") or "7z", "x", "-y", "-bd", "-bso0", "-bsp0", "S.zip"],
                   "python": ["python3", "-m", "zipfile", "-e", "S.zip", "."]}[how]
        subprocess.run(command, cwd=self.dir, env=env, check=True, capture_output=True, timeout=60)

    def test_the_line_at_the_end(self):
        hint_l = b"; to compare contents instead: --crc (ZIP archives)\n"
        hint_dos = b"; to compare contents instead: -l --crc (ZIP archives)\n"
        cases = [
            # extractor, its zone, korvan's arguments, standard error
            ("7zz", "Europe/Berlin", ["-l", "-t", "S.zip"],
             b"korvan: 2 files have their entries' sizes but another time (2 exactly one hour off, as an extraction"
             b" in another time zone or season leaves them)" + hint_l),
            ("python", "UTC", ["-l", "S.zip"],
             b"korvan: 3 files have their entries' sizes but another time (0 exactly one hour off, as an extraction"
             b" in another time zone or season leaves them)" + hint_l),
            # DOS mode: the date differs too, for an extraction of today's date.
            ("python", "UTC", ["s", "/T"],
             b"korvan: 3 files have their entries' sizes but another time (0 exactly one hour off, as an extraction"
             b" in another time zone or season leaves them)" + hint_dos),
            ("7zz", "Europe/Berlin", ["s", "/T"],
             b"korvan: 2 files have their entries' sizes but another time (2 exactly one hour off, as an extraction"
             b" in another time zone or season leaves them)" + hint_dos),
            ("7zz", "Europe/Berlin", ["s", "/T", "/F"], b""),
            # Contents compared, or the time overruled: nothing to tell.
            ("python", "UTC", ["-l", "-t", "--crc", "S.zip"], b""),
            ("python", "UTC", ["-l", "-t", "-f", "S.zip"], b""),
            ("7zz", "UTC", ["-l", "-t", "S.zip"], b""),  # the zone of the extraction: every time agrees
        ]
        for how, tz, args, message in cases:
            with self.subTest(how=how, tz=tz, args=args):
                if how == "7zz" and not (tool_available("7zz") or tool_available("7z")):
                    self.skipTest("7-Zip is not installed")
                for name in os.listdir(self.dir):
                    os.remove(self.path(name))
                self.make()
                self.extract(how, tz)
                before = tree(self.dir)
                code, out, err = run(args, self.dir, env={"TZ": tz})
                self.assertEqual(err, message)
                self.assertEqual(code, 0)
                self.assertNotIn(b"korvan", out, "the report says nothing of it")
                if "-t" in args or "/T" in args:
                    self.assertEqual(tree(self.dir), before, "a test changes nothing")
                else:
                    self.assertEqual(set(tree(self.dir)), set(before), "a file that differs in time stays")

    def test_an_archive_of_another_format(self):
        # GNU tar --touch restores no time; a file an hour off is counted so.
        write_file(self.path("src/a.txt"), b"a\n", T)
        write_file(self.path("src/b.txt"), b"b\n", T)
        write_file(self.path("src/c.txt"), b"c\n", T)
        subprocess.run(["tar", "-cf", "../S.tar", "a.txt", "b.txt", "c.txt"], cwd=self.path("src"), check=True)
        shutil.rmtree(self.path("src"))
        subprocess.run(["tar", "-xf", "S.tar", "--touch"], cwd=self.dir, check=True)
        os.utime(self.path("c.txt"), (T + 3600, T + 3600))
        message = (b"korvan: 3 files have their entries' sizes but another time (1 exactly one hour off, as an"
                   b" extraction in another time zone or season leaves them); to compare contents instead: --content"
                   b" (archives of every format)\n")
        for args, expected in [(["-l", "-t", "S.tar"], message), (["-l", "-t", "--content", "S.tar"], b"")]:
            with self.subTest(args=args):
                code, out, err = run(args, self.dir)
                self.assertEqual((code, err), (0, expected))
                self.assertNotIn(b"korvan", out, "the report says nothing of it")

    def test_dos_mode_report_is_unchanged(self):
        if not (tool_available("7zz") or tool_available("7z")):
            self.skipTest("7-Zip is not installed")
        self.make()
        self.extract("7zz", "Europe/Berlin")
        code, out, err = run(["s", "/T"], self.dir, env={"TZ": "Europe/Berlin"})
        self.assertEqual(out, b"\r\nComparing S.zip to files in current directory\r\n\r\n"
                         b"summer.txt   -- File time differs -- File found, but NOT deleted from directory\r\n"
                         b"winter.txt   -- File found, but NOT deleted from directory\r\n"
                         b"SUMMER2.TXT  -- File time differs -- File found, but NOT deleted from directory\r\n"
                         b"\r\nTest specified -- directory files not deleted\r\n" + DONE)
        self.assertTrue(err.startswith(b"korvan: 2 files"), err)


class PointingANewcomerToLongNames(TempDirTest):
    """In DOS mode, one line on standard error tells of -l when the template
    names a file DOS does not see, or when entries have long names or paths;
    the report on standard output stays as DOS writes it."""

    NO_FILE = b"\a\r\nNo file found matching file specification\r\n\r\n"
    TAKES = b" takes long names and paths below the archive's directory\n"
    COMPARES = b" compares whole names and paths below the archive's directory\n"

    def setUp(self):
        super().setUp()
        members = [("src/main.c", b"x"), ("a-very-long-name.txt", b"x"), ("OK.TXT", b"x"), ("docs/", b"")]
        make_zip(self.path("SAMPLE.ZIP"), members)
        make_zip(self.path("git-archive-export.zip"), members)
        make_zip(self.path("short.zip"), [("OK.TXT", b"x")])
        make_zip(self.path("other-long-name.zip"), [("OK.TXT", b"x")])

    def test_one_line_on_standard_error(self):
        long_one = b'korvan: "git-archive-export.zip" has a long name, which DOS mode does not see; korvan -l '
        cases = [
            # arguments, its exit status, standard error; None: the report as without the line
            (["git-archive-export.zip"], 1, long_one + b"'git-archive-export.zip'" + self.TAKES, self.NO_FILE),
            (["git-archive-export", "/T"], 1, long_one + b"'git-archive-export'" + self.TAKES, self.NO_FILE),
            (["*-export.zip"], 1, long_one + b"'*-export.zip'" + self.TAKES, self.NO_FILE),
            (["*.zip", "/T"], 0,
             b"korvan: 2 files of the template have long names, which DOS mode does not see; korvan -l '*.zip'"
             + self.TAKES, None),
            (["sample", "/T"], 0,
             b"korvan: 3 entries have a long name or a path, which DOS mode passes over or takes by its last part"
             b" alone; korvan -l with the archive's name" + self.COMPARES, None),
            (["SAMPLE.ZIP", "/T"], 0,
             b"korvan: 3 entries have a long name or a path, which DOS mode passes over or takes by its last part"
             b" alone; korvan -l 'SAMPLE.ZIP'" + self.COMPARES, None),
            (["short", "/T"], 0, b"", None),  # nothing DOS mode passes over
            (["-l", "-t", "SAMPLE.ZIP"], 0, b"", None),  # long-name mode itself
        ]
        for args, status, message, report in cases:
            with self.subTest(args=args):
                before = tree(self.dir)
                code, out, err = run(args, self.dir)
                self.assertEqual((code, err), (status, message))
                if report is not None:
                    self.assertEqual(out, report)
                self.assertNotIn(b"korvan", out)
                self.assertEqual(tree(self.dir), before)

    def test_names_in_the_line_are_shown_as_the_report_shows_them(self):
        # A name outside code page 437 as it is (before, its UTF-8 bytes were
        # read as code page 437), a control as its glyph, never acted on.
        where = self.path("names")
        os.makedirs(where)
        for name in ("отчёт.zip", "e\x1b[2Jvil.zip"):
            make_zip(os.path.join(where, name), [("OK.TXT", b"x")])
        cases = [
            ("отчёт.zip", "отчёт.zip"),
            ("e\x1b[2Jvil.zip", "e\u2190[2Jvil.zip"),
        ]
        for template, shown in cases:
            with self.subTest(template=template):
                code, out, err = run([template], where)
                self.assertEqual((code, out), (1, self.NO_FILE))
                self.assertEqual(err, ('korvan: "%s" has a long name, which DOS mode does not see; korvan -l \'%s\''
                                       % (shown, shown)).encode() + self.TAKES)
        make_zip(os.path.join(where, "SAMPLE.ZIP"), [("отчёт/a.txt", b"x")])
        code, out, err = run(["SAMPLE.ZIP", "/T"], where)
        self.assertEqual(err, b"korvan: 1 entry has a long name or a path, which DOS mode passes over or takes by its"
                         b" last part alone; korvan -l 'SAMPLE.ZIP'" + self.COMPARES)

    def test_the_dos_report_is_unchanged(self):
        code, out, err = run(["sample", "/T"], self.dir)
        self.assertEqual(out, b"\r\nComparing SAMPLE.ZIP to files in current directory\r\n\r\n"
                         b"main.c       -- Matching file not found\r\n"
                         b"a-very-long- -- Matching file not found\r\n"
                         b"OK.TXT       -- Matching file not found\r\n"
                         b"             -- Matching file not found\r\n"
                         b"\r\nTest specified -- directory files not deleted\r\n" + DONE)
        self.assertEqual(err.count(b"\n"), 1)

class PointingToLongNamesForOtherFormats(TempDirTest):
    """DOS mode takes an archive of another format for a file that is no ZIP
    archive, in its own words on standard output; one line on standard error
    tells that long-name mode reads that format, told from the file's bytes.
    A damaged or non-archive file gets no such line."""

    def setUp(self):
        super().setUp()
        src = self.path("src")
        os.makedirs(src)
        for name in ("a.txt", "b.txt"):
            with open(os.path.join(src, name), "wb") as f:
                f.write(b"data of " + name.encode() + b"\n")
        subprocess.run(["tar", "--format=gnu", "-czf", self.path("A.TGZ"), "a.txt", "b.txt"], cwd=src, check=True)
        if tool_available("7z"):
            subprocess.run(["7z", "a", "-bd", "-bso0", self.path("B.7Z"), "a.txt"], cwd=src, check=True)
        shutil.rmtree(src)
        with open(self.path("A.TGZ"), "rb") as f:
            good = f.read()
        # The gzip stream's data garbled after its header.
        with open(self.path("DAMAGED.TGZ"), "wb") as f:
            f.write(good[:10] + bytes((b ^ 0x5A) for b in good[10:]))
        # A ZIP archive cut before its central directory: libarchive reads
        # it as ZIP, which is no other format.
        make_zip(self.path("WHOLE.ZIP"), [("a.txt", b"data of a.txt\n")])
        with open(self.path("WHOLE.ZIP"), "rb") as f:
            whole = f.read()
        os.remove(self.path("WHOLE.ZIP"))
        with open(self.path("CUT.ZIP"), "wb") as f:
            f.write(whole[:whole.rindex(b"PK\x01\x02")])
        with open(self.path("NOTES.TXT"), "wb") as f:
            f.write(b"plain text, no archive at all\n" * 20)
        with open(self.path("NOTES.GZ"), "wb") as f:
            f.write(gzip.compress(b"plain text, no archive at all\n" * 20))

    @staticmethod
    def dos_report(name):
        return b"\r\nFailed to find central ZIP directory for .\\" + name.encode() + b"\r\n" + DONE

    def test_one_line_for_an_archive_of_another_format(self):
        cases = [("A.TGZ", "GNU tar format")]
        if tool_available("7z"):
            cases.append(("B.7Z", "7-Zip"))
        for name, format_name in cases:
            with self.subTest(name=name):
                before = tree(self.dir)
                code, out, err = run([name], self.dir)
                self.assertEqual((code, out), (1, self.dos_report(name)), "DOS mode's own bytes")
                self.assertEqual(err, ("korvan: %s is an archive of another format (%s), which DOS mode does not "
                                       "read; korvan -l '%s' reads archives of that format\n"
                                       % (name, format_name, name)).encode())
                self.assertEqual(tree(self.dir), before)
                # As it says: long-name mode reads it.
                code, out, err = run(["-l", "-t", name], self.dir)
                self.assertEqual(code, 0, out)
                self.assertIn(b"a.txt        -- Matching file not found\n", out)

    def test_no_line_for_a_damaged_or_non_archive_file(self):
        for name in ["DAMAGED.TGZ", "NOTES.TXT", "NOTES.GZ", "CUT.ZIP"]:
            with self.subTest(name=name):
                code, out, err = run([name], self.dir)
                self.assertEqual((code, out, err), (1, self.dos_report(name), b""))

    def test_one_line_for_several(self):
        if not tool_available("7z"):
            self.skipTest("7-Zip is not installed")
        code, out, err = run(["*.*"], self.dir)
        self.assertEqual(code, 1)
        self.assertNotIn(b"korvan", out)
        self.assertEqual(err.count(b"\n"), 1, err)
        self.assertTrue(err.startswith(b"korvan: 2 files are archives of other formats ("), err)
        self.assertTrue(err.endswith(b"), which DOS mode does not read; korvan -l '*.*' reads archives of those "
                                     b"formats\n"), err)
        self.assertIn(b"GNU tar format", err)
        self.assertIn(b"7-Zip", err)


if __name__ == "__main__":
    unittest.main()
