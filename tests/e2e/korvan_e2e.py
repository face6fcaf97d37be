"""Helpers for end-to-end tests: the real binaries in a temporary directory."""

import calendar
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

BIN_DIR = os.environ.get("KORVAN_BIN_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build")
KORVAN = os.path.join(BIN_DIR, "korvan")
KORVAN_COMMAND = os.path.join(BIN_DIR, "korvan-command")
PKZIP = os.path.join(BIN_DIR, "pkzip")
def _corpus():
    """The real archives of other projects: where KORVAN_CORPUS names, else
    ../shared/zip-corpus beside the repository, else beside the repository
    that a clone of a local checkout came from."""
    if os.environ.get("KORVAN_CORPUS"):
        return os.environ["KORVAN_CORPUS"]
    repository = os.path.join(os.path.dirname(__file__), "..", "..")
    beside = os.path.join(repository, "..", "shared", "zip-corpus")
    if os.path.isdir(beside):
        return beside
    try:
        origin = subprocess.run(["git", "-C", repository, "remote", "get-url", "origin"], capture_output=True,
                                text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        origin = ""
    if origin and os.path.isdir(origin):
        from_origin = os.path.join(origin, "..", "shared", "zip-corpus")
        if os.path.isdir(from_origin):
            return from_origin
    return beside


CORPUS = _corpus()

DONE = b"\r\n\r\nProcessing done.\r\n\r\n"
# Long-name mode ends its lines as the host's tools do.
DONE_LF = DONE.replace(b"\r\n", b"\n")
MARKED = " -- File marked for deletion"

# The date and time of the entries and of the files beside them (as given and
# as a host time in UTC), and the archives' own time.
DT = (2022, 6, 7, 8, 9, 10)
T = calendar.timegm(DT)
ARCHIVE_TIME = calendar.timegm((2019, 5, 6, 7, 8, 12))


def use_utc():
    """Local time is UTC, in this process and in every program it runs."""
    os.environ["TZ"] = "UTC"
    time.tzset()


def run_korvan(args, cwd, env=None, timeout=60, stdin=subprocess.DEVNULL):
    """Runs korvan with its report captured; gives (exit code, report bytes)."""
    full_env = dict(os.environ)
    full_env.setdefault("TZ", "UTC")
    if env:
        full_env.update(env)
    p = subprocess.run([KORVAN] + list(args), cwd=cwd, env=full_env, stdin=stdin,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                       start_new_session=True)  # no controlling terminal: every question is answered no
    return p.returncode, p.stdout


def run_on_terminal(test, args, steps, cwd=None):
    """Runs korvan on a pseudo-terminal, its report going to a file, and
    answers its questions: steps gives, for each question in turn, (action or
    None, key); the action runs before the key is sent, while korvan waits.
    Gives (exit code, report bytes)."""
    cwd = cwd or test.dir
    report = os.path.join(test.dir, "report.out")
    env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
    env["TZ"] = "UTC"
    pid, master = pty.fork()
    if pid == 0:
        fd = os.open(report, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        os.dup2(fd, 1)
        os.chdir(cwd)
        os.execve(KORVAN, [KORVAN] + list(args), env)
    steps = list(steps)
    asked = 0
    deadline = time.time() + 60
    while time.time() < deadline:
        r, _, _ = select.select([master], [], [], 0.05)
        if r:
            try:
                os.read(master, 1024)
            except OSError:
                pass
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        with open(report, "rb") as f:
            prompts = f.read().count(b"(Y or N) ")
        if prompts > asked and steps:
            action, key = steps.pop(0)
            if action:
                action()
            os.write(master, key)
            asked += 1
    else:
        os.kill(pid, 9)
        test.fail("korvan did not end")
    os.close(master)
    with open(report, "rb") as f:
        out = f.read()
    os.remove(report)
    return os.waitstatus_to_exitcode(status), out


def set_mtime(path, epoch):
    os.utime(path, (epoch, epoch))


def write_file(path, data, mtime=None):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mtime is not None:
        set_mtime(path, mtime)


def snapshot(directory):
    """Every file under directory with its bytes and exact mtime."""
    result = {}
    for root, _dirs, files in os.walk(directory):
        for name in files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            with open(path, "rb") as f:
                result[os.path.relpath(path, directory)] = (f.read(), st.st_mtime_ns)
    return result


def tree(root):
    """Every path under root: files with their bytes, mtime and inode, links
    with their targets, directories. Keys are relative paths, bytes when root
    is given as bytes (for names that are no UTF-8)."""
    result = {}
    for dirpath, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(dirpath, n)
            rel = os.path.relpath(p, root)
            st = os.lstat(p)
            if os.path.islink(p):
                result[rel] = ("link", os.readlink(p))
            elif os.path.isdir(p):
                result[rel] = ("dir",)
            else:
                with open(p, "rb") as f:
                    result[rel] = ("file", f.read(), st.st_mtime_ns, st.st_ino)
    return result


def entry_line(name, *texts):
    """One report line: the name filled with blanks to 12 columns, then the texts."""
    return name.encode("cp437").ljust(12, b" ") + b"".join(t.encode("cp437") for t in texts) + b"\r\n"


def heading(archive_name, directory=None):
    where = "current directory" if directory is None else directory
    return ("Comparing %s to files in %s\r\n\r\n" % (archive_name, where)).encode("cp437")


def heading_lf(archive_name, directory=None):
    """The heading as long-name mode writes it, lines ended by LF."""
    return heading(archive_name, directory).replace(b"\r\n", b"\n")


def zipinfo_for(name, date_time, data=b""):
    info = zipfile.ZipInfo(name, date_time)
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    return info


def dated_zip(target, members, compress_type=zipfile.ZIP_DEFLATED):
    """Writes an archive of (name, bytes) members to target (a path or a file
    object) with Python's zipfile: each entry of mode 0644, dated DT."""
    with zipfile.ZipFile(target, "w") as z:
        for name, data in members:
            info = zipinfo_for(name, DT)
            info.compress_type = compress_type
            z.writestr(info, data)


def python_zip(path, members):
    """members: list of (name, bytes, (Y, M, D, h, m, s)). Python stores the
    second as given, rounded down to even."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data, dt in members:
            z.writestr(zipinfo_for(name, dt), data)


class TempDirTest(unittest.TestCase):
    """A test with a fresh temporary directory in self.dir."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="korvan-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def korvan(self, *args, **kw):
        return run_korvan(args, self.dir, **kw)


def tool_available(name):
    return shutil.which(name) is not None


def lf(report):
    """A report as long-name mode writes it on a POSIX host: lines ended by LF."""
    return report.replace(b"\r\n", b"\n")


# Runs with a scripted interpreter, their runtime errors, and stored archives
# built byte by byte.
RUNTIME_ERROR = re.compile(rb"Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n\Z")


def dos_date_time(dt):
    y, mo, d, h, mi, s = dt
    return ((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (s // 2)


def stored_zip(path, members, dt=DT):
    """A stored archive, built byte by byte: members are (name, data). With
    more than 65,535 members the end record is the ZIP64 one, as it must be."""
    date, tm = dos_date_time(dt)
    local, central = [], []
    offset = 0
    for name, data in members:
        n = name.encode("cp437")
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, tm, date, zipfile.crc32(data),
                             len(data), len(data), len(n), 0) + n + data
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 0, tm, date,
                                   zipfile.crc32(data), len(data), len(data), len(n), 0, 0, 0, 0, 0,
                                   offset) + n)
        local.append(header)
        offset += len(header)
    central_bytes = b"".join(central)
    count = len(members)
    tail = b""
    if count > 0xFFFF:
        zip64_end = offset + len(central_bytes)
        tail += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count,
                            len(central_bytes), offset)
        tail += struct.pack("<IIQI", 0x07064B50, 0, zip64_end, 1)
    tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, min(count, 0xFFFF), min(count, 0xFFFF),
                        len(central_bytes), offset, 0)
    with open(path, "wb") as f:
        f.write(b"".join(local) + central_bytes + tail)
    os.utime(path, (ARCHIVE_TIME, ARCHIVE_TIME))


def env_with(**extra):
    env = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
    env.update(extra)
    return env


class ScriptedRunTest(TempDirTest):
    """A run whose environment and interpreter a test sets, and its report."""

    def run_korvan(self, *args, env=None, stdout=subprocess.PIPE):
        p = subprocess.run([KORVAN] + list(args), cwd=self.dir, env=env or env_with(), stdin=subprocess.DEVNULL,
                           stdout=stdout, stderr=subprocess.PIPE, timeout=120, start_new_session=True)
        return p.returncode, p.stdout

    def script(self, name, body):
        """A shell script standing in for the command interpreter."""
        path = self.path(name)
        write_file(path, b"#!/bin/sh\n" + body.encode() + b"\n")
        os.chmod(path, 0o755)
        return path

    def assert_runtime_error(self, out, code):
        m = RUNTIME_ERROR.search(out)
        self.assertIsNotNone(m, out[-200:])
        self.assertEqual(int(m.group(1)), code)
