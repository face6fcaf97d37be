"""Invariants over random directories and archives. For each seed of a fixed
list, archives (Python's zipfile, sometimes Info-ZIP zip) and files are made
so that names, sizes and times collide often, korvan runs with a random set
of options, and the outcome is checked against the entries:

- a file deleted by directory cleanup matched an entry of a processed
  archive by name (without regard to case), size, date and time, the time
  within the two-second grid (the entry's DOS time is the file's time
  rounded down or up to two seconds); under /F by name alone;
- every other file is untouched, bytes and time;
- under /D an entry removed from an archive had its file present and equal
  (under /F present), and an archive deleted whole had a complete central
  directory and every entry's file present and equal (under /F present);
- /T changes nothing, and neither does /V, since without a terminal every
  question is answered no;
- the report's own lines say what happened.

A failure names its seed; KORVAN_INVARIANT_SEEDS=1,2,3 runs only those."""

import calendar
import os
import random
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import warnings
import zipfile

from korvan_e2e import KORVAN, tool_available

os.environ["TZ"] = "UTC"
time.tzset()

SEEDS = range(1, 121)
BASE = calendar.timegm((2021, 6, 30, 23, 59, 56))  # on the grid, near a day's end
BASE_NAMES = ["A.TXT", "B.DAT", "README", "NOTES.DOC", "LONGNAME.TXT", "LONGERNAME1.TXT", "C", "D.",
              "\u00e4rger.txt", "x.y"]
RUNTIME_ERROR = re.compile(rb"Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n\Z")


def dos_grid(epoch):
    """The two DOS date-times (rounded down, rounded up) of a host time."""
    down = int(epoch // 2) * 2
    up = down if down == epoch else down + 2
    return {time.gmtime(down)[:6], time.gmtime(up)[:6]}


def base_name(entry_name):
    return entry_name.rsplit("/", 1)[-1]


def same_name(a, b):
    return a.upper() == b.upper()


def listable(name):
    """A name the DOS view of a directory can show: at most 12 characters of
    code page 437, none of them forbidden."""
    try:
        name.encode("cp437")
    except UnicodeEncodeError:
        return False
    return 0 < len(name.encode("cp437")) <= 12 and not any(c in name for c in '"*/:<>?\\|') and \
        all(ord(c) >= 32 for c in name)


class Case:
    """One random situation."""

    def __init__(self, seed, root):
        self.seed = seed
        self.rng = random.Random(seed)
        self.root = root
        self.archives = {}  # archive file name -> list of ZipInfo, as written
        self.complete = {}  # archive file name -> whether its central directory is whole

    def choice(self, seq):
        return self.rng.choice(seq)

    def case_variant(self, name):
        r = self.rng.random()
        if r < 0.2:
            return name.lower()
        if r < 0.3:
            return name.swapcase()
        return name

    def data(self, size):
        return bytes(self.rng.choice(b"ab") for _ in range(size))

    def build(self):
        rng = self.rng
        pool = rng.sample(BASE_NAMES, rng.randint(2, 4))
        sizes = [0, 1, 3, 7]
        entry_times = [BASE, BASE + 1, BASE + 2, BASE + 3, BASE + 4, BASE + 6]  # across midnight
        # The members that archives and directory share.
        members = {}
        for name in pool:
            members[name] = (self.data(rng.choice(sizes)), rng.choice(entry_times))

        for k in range(rng.randint(1, 3)):
            archive = self.choice(["ARC%d.ZIP" % k, "arc%d.zip" % k, "Z%d.ZIP" % k])
            entries = []
            for _ in range(rng.randint(1, 6)):
                name = self.choice(pool)
                data, when = members[name]
                if rng.random() < 0.15:
                    data = self.data(rng.choice(sizes))          # same name, maybe another size
                if rng.random() < 0.15:
                    when = rng.choice(entry_times)               # same size, maybe another time
                prefix = self.choice(["", "", "", "sub/", "a/b/", "other/"])
                entries.append((prefix + self.case_variant(name), data, when))
            if rng.random() < 0.15:
                entries.append((self.choice(["sub/", "dir/"]), b"", BASE))   # a directory entry
            path = os.path.join(self.root, archive)
            if rng.random() < 0.3 and tool_available("zip") and len({e[0] for e in entries}) == len(entries):
                self.info_zip(path, entries)
            else:
                self.python_zip(path, entries)
            with zipfile.ZipFile(path) as z:
                self.archives[archive] = z.infolist()
            self.complete[archive] = rng.random() >= 0.25 or not self.damage(path)
            os.utime(path, (BASE - 86400 * 30, BASE - 86400 * 30))

        # The directory: a file for some names, with a size and a time that
        # often match an entry and often miss it by a little.
        for name in pool:
            if rng.random() < 0.15:
                continue
            data, when = members[name]
            if rng.random() < 0.15:
                data = self.data(rng.choice(sizes))
            offset = self.choice([0, 0, 0, 0, 0, 1, -1, 0.5, -0.5, 1.7, 2, -2, 3])
            on_disk = self.case_variant(name)
            path = os.path.join(self.root, on_disk)
            if rng.random() < 0.05:
                os.makedirs(path, exist_ok=True)   # a directory of the entry's name
                continue
            if os.path.exists(path):
                continue
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (when + offset, when + offset))
            if rng.random() < 0.1:
                # The same name in another case: DOS sees neither.
                twin = os.path.join(self.root, on_disk.swapcase())
                if not os.path.exists(twin):
                    shutil.copy2(path, twin)

    def damage(self, path):
        """Leaves the central directory incomplete: the end record claims one
        entry more, or the file ends inside the last central header."""
        with open(path, "rb") as f:
            data = bytearray(f.read())
        if self.rng.random() < 0.5:
            end = data.rfind(b"PK\x05\x06")
            for at in (end + 8, end + 10):
                data[at:at + 2] = (int.from_bytes(data[at:at + 2], "little") + 1).to_bytes(2, "little")
        else:
            del data[data.rfind(b"PK\x01\x02") + 20:]
        with open(path, "wb") as f:
            f.write(bytes(data))
        return True

    def python_zip(self, path, entries):
        with zipfile.ZipFile(path, "w") as z:
            for name, data, when in entries:
                info = zipfile.ZipInfo(name, time.gmtime(when)[:6])
                info.compress_type = self.choice([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])
                info.external_attr = (0o40755 << 16) | 0x10 if name.endswith("/") else 0o644 << 16
                z.writestr(info, data)

    def info_zip(self, path, entries):
        stage = tempfile.mkdtemp(prefix="korvan-stage-")
        try:
            names = []
            for name, data, when in entries:
                full = os.path.join(stage, name)
                if name.endswith("/"):
                    os.makedirs(full, exist_ok=True)
                else:
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "wb") as f:
                        f.write(data)
                    os.utime(full, (when, when))
                names.append(name)
            subprocess.run(["zip", "-q", "-X", "-D", path] + [n for n in names if not n.endswith("/")],
                           cwd=stage, check=True, env=dict(os.environ, TZ="UTC"))
        finally:
            shutil.rmtree(stage, True)

    def options(self):
        rng = self.rng
        chance = {"/T": 0.2, "/F": 0.3, "/D": 0.45, "/V": 0.1}
        opts = [o for o in ("/T", "/F", "/D", "/V") if rng.random() < chance[o]]
        rng.shuffle(opts)
        one = self.choice(sorted(self.archives))
        template = self.choice(["*.zip", "*", "*.ZIP", "arc*", one, one.lower()[:-4], "nothing"])
        return template, opts


def snapshot(root):
    result = {}
    for name in os.listdir(root):
        path = os.path.join(root, name)
        st = os.lstat(path)
        if os.path.isdir(path):
            result[name] = ("dir", None)
        else:
            with open(path, "rb") as f:
                result[name] = (f.read(), st.st_mtime_ns)
    return result


def entry_key(info):
    return (info.filename, info.CRC, info.file_size, info.date_time)


def processed_archives(case, template):
    """The archives that the template names, as the DOS view finds them."""
    pattern = template.upper()
    if "." not in pattern:
        pattern += ".ZIP"
    regex = "^" + re.escape(pattern).replace("\\*", ".*").replace("\\?", ".") + "$"
    return [a for a in case.archives if re.match(regex, a.upper())]


class Invariants(unittest.TestCase):
    def seeds(self):
        chosen = os.environ.get("KORVAN_INVARIANT_SEEDS")
        return [int(s) for s in chosen.split(",")] if chosen else list(SEEDS)

    def test_random_directories_and_archives(self):
        warnings.filterwarnings("ignore", "Duplicate name", UserWarning)
        for seed in self.seeds():
            root = tempfile.mkdtemp(prefix="korvan-inv-")
            try:
                with self.subTest(seed=seed):
                    self.check_one(seed, root)
            finally:
                for dirpath, dirnames, _ in os.walk(root):
                    for d in dirnames:
                        os.chmod(os.path.join(dirpath, d), 0o755)
                shutil.rmtree(root, True)

    def check_one(self, seed, root):
        case = Case(seed, root)
        case.build()
        template, opts = case.options()
        before = snapshot(root)
        p = subprocess.run([KORVAN, template] + opts, cwd=root, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, start_new_session=True,
                           env=dict({k: v for k, v in os.environ.items() if k != "COMSPEC"}, TZ="UTC"))
        after = snapshot(root)
        out = p.stdout
        where = "seed %d: korvan %s %s in a directory of %s\n%s" % (
            seed, template, " ".join(opts), sorted(before), out.decode("cp437", "replace"))

        processed = processed_archives(case, template)
        if not processed:
            self.assertEqual(p.returncode, 1, where)
            self.assertEqual(after, before, where)
            return
        stopped = RUNTIME_ERROR.search(out)
        self.assertTrue(p.returncode in (0, 1) or (stopped and int(stopped.group(1)) == p.returncode), where)
        if p.returncode in (0, 1) and not stopped:
            self.assertTrue(out.endswith(b"\r\nProcessing done.\r\n\r\n"), where)
            # An archive that was not read whole or not cleaned never ends
            # the run with 0.
            unfinished = (b"Failed to find central ZIP directory" in out or b"Too many entries in " in out
                          or b" -- ZIPing \r\n" in out)
            if unfinished:
                self.assertEqual(p.returncode, 1, where)

        test, force, remove_from_archive, verify = ("/T" in opts, "/F" in opts, "/D" in opts, "/V" in opts)
        entries = [i for a in processed for i in case.archives[a]]
        archive_names = {a.upper() for a in case.archives}
        self.assertNotIn("ZipFile.Rsp", after, where)

        def equal(info, name):
            data, mtime_ns = before[name]
            return len(data) == info.file_size and info.date_time in dos_grid(mtime_ns / 1e9)

        def file_of(info):
            """The one file of the entry's name that DOS sees, or None."""
            base = base_name(info.filename)
            if not listable(base):
                return None
            found = [n for n in before if same_name(n, base)]
            return found[0] if len(found) == 1 and before[found[0]][0] != "dir" else None

        if test or verify:
            self.assertEqual(after, before, where)
            return

        # Files that are no archive: deleted only when an entry matched.
        for name, state in before.items():
            if name.upper() in archive_names:
                continue
            if name in after:
                self.assertEqual(after[name], state, "changed: %s; %s" % (name, where))
                continue
            self.assertFalse(remove_from_archive, "deleted under /D: %s; %s" % (name, where))
            justified = [i for i in entries if file_of(i) == name and (force or equal(i, name))]
            self.assertTrue(justified, "deleted without a matching entry: %s; %s" % (name, where))
            self.assertRegex(out, re.compile(re.escape(name.encode("cp437", "replace")) + rb" *( -- File \w+ differs)? -- File deleted\r\n", re.I),
                             where)

        # Archives: changed only by /D, and only as the entries allow.
        for archive, infos in case.archives.items():
            if archive not in after:
                self.assertTrue(remove_from_archive and archive in processed, "archive gone: %s; %s" % (archive, where))
                self.assertTrue(case.complete[archive], "deleted whole, incomplete: %s; %s" % (archive, where))
                self.assertIn(b"All files in ZIP file match -- ZIP file is deleted\r\n", out, where)
                for info in infos:
                    f = file_of(info)
                    self.assertIsNotNone(f, "deleted whole though %s has no file; %s" % (info.filename, where))
                    self.assertTrue(force or equal(info, f),
                                    "deleted whole though %s differs; %s" % (info.filename, where))
                continue
            if not remove_from_archive or archive not in processed or after[archive][0] == before[archive][0]:
                self.assertEqual(after[archive][0], before[archive][0], "archive changed: %s; %s" % (archive, where))
                if p.returncode == 0:
                    self.assertEqual(after[archive][1], before[archive][1], "time stamp not kept; %s" % where)
                continue
            with zipfile.ZipFile(os.path.join(root, archive)) as z:
                now = z.infolist()
            remaining = [entry_key(i) for i in now]
            removed = list(infos)
            for key in remaining:
                match = [i for i in removed if entry_key(i) == key]
                self.assertTrue(match, "an entry appeared in %s: %s; %s" % (archive, key, where))
                removed.remove(match[0])
            for info in removed:
                f = file_of(info)
                self.assertIsNotNone(f, "removed %s without its file; %s" % (info.filename, where))
                self.assertTrue(force or equal(info, f), "removed %s, which differs; %s" % (info.filename, where))
            if removed:
                self.assertIn(archive.upper().encode().ljust(12) + b" -- ZIPING  DONE.\r\n", out.upper(), where)
            if p.returncode == 0:
                self.assertEqual(after[archive][1], before[archive][1], "time stamp not kept; %s" % where)


if __name__ == "__main__":
    unittest.main()
