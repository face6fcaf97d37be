"""Helpers for the archiver stand-in's tests: running it, building archives
and reading back every byte that an entry keeps."""

import os
import struct
import subprocess
import zipfile

from korvan_e2e import PKZIP

CRLF = b"\r\n"
DATA_DESCRIPTOR_FLAG = 0x08
UTF8_FLAG = 0x800


def run_pkzip(args, cwd, preexec_fn=None):
    """Runs pkzip; gives (exit code, stdout, stderr)."""
    p = subprocess.run([PKZIP] + list(args), cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                       preexec_fn=preexec_fn)
    return p.returncode, p.stdout, p.stderr


def write_list(path, names, ending=CRLF):
    """The response file: each name (bytes) followed by the line ending."""
    with open(path, "wb") as f:
        f.write(b"".join(n + ending for n in names))


def raw_name(info):
    """The entry's name as the archive holds its bytes."""
    return info.filename.encode("utf-8" if info.flag_bits & UTF8_FLAG else "cp437")


def extra_fields(extra):
    """The fields of an extra field block, in a fixed order: libzip keeps
    every field of a local header, but not always in their order."""
    fields = []
    while len(extra) >= 4:
        ident, size = struct.unpack("<HH", extra[:4])
        fields.append((ident, extra[4:4 + size]))
        extra = extra[4 + size:]
    assert extra == b"", "an extra field block ends with a whole field"
    return sorted(fields)


def entry_records(path):
    """Every entry, in archive order, with what it must keep when other
    entries are removed: the central directory fields, its local name and
    extra fields, and its compressed bytes read at its local header offset.
    The data-descriptor flag is left out: an entry copied with known sizes
    needs no descriptor."""
    records = []
    with zipfile.ZipFile(path) as z, open(path, "rb") as f:
        for info in z.infolist():
            f.seek(info.header_offset)
            local = f.read(30)
            signature, _v, _flags, _m, _t, _d, _crc, _cs, _us, name_len, extra_len = struct.unpack("<IHHHHHIIIHH", local)
            assert signature == 0x04034B50, "no local header at the entry's offset"
            local_name = f.read(name_len)
            local_extra = f.read(extra_len)
            data = f.read(info.compress_size)
            records.append({
                "name": raw_name(info),
                "flags": info.flag_bits & ~DATA_DESCRIPTOR_FLAG,
                "method": info.compress_type,
                "crc": info.CRC,
                "compressed size": info.compress_size,
                "size": info.file_size,
                "date time": info.date_time,
                "external attributes": info.external_attr,
                "internal attributes": info.internal_attr,
                "made by": (info.create_system, info.create_version),
                "central extra": info.extra,
                "entry comment": info.comment,
                "local name": local_name,
                "local extra": extra_fields(local_extra),
                "compressed bytes": data,
            })
    return records


def archive_comment(path):
    with zipfile.ZipFile(path) as z:
        return z.comment


def dir_state(directory):
    """Every file under directory: its bytes, mode and mtime; symbolic links
    as links."""
    result = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            rel = os.path.relpath(path, directory)
            if os.path.islink(path):
                result[rel] = ("link", os.readlink(path))
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    result[rel] = (f.read(), st.st_mode, st.st_mtime_ns)
            else:
                result[rel] = ("dir", st.st_mode)
    return result


def info_zip(cwd, archive, members, comment=None, streamed=False):
    """An archive made by Info-ZIP zip from files and directories below cwd.
    streamed: zip writes to a pipe, so every entry has a data descriptor."""
    args = ["zip", "-q", "-r"]
    if comment is not None:
        args.append("-z")
    if streamed:
        p = subprocess.run(args + ["-"] + members, cwd=cwd, input=comment, stdout=subprocess.PIPE, check=True)
        with open(os.path.join(cwd, archive), "wb") as f:
            f.write(p.stdout)
    else:
        subprocess.run(args + [archive] + members, cwd=cwd, input=comment, check=True,
                       stdout=subprocess.DEVNULL)


def python_zip(path, members, comment=b""):
    """An archive made by Python's zipfile. members: (name, data) pairs, a
    name ending in "/" being a directory entry; a pair may carry a third
    item, an extra field for the entry."""
    with zipfile.ZipFile(path, "w") as z:
        for member in members:
            name, data = member[0], member[1]
            info = zipfile.ZipInfo(name, (2021, 6, 15, 10, 20, 30))
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                info.external_attr = 0o644 << 16
            if len(member) > 2:
                info.extra = member[2]
            z.writestr(info, data)
        z.comment = comment


def replace_name_bytes(path, placeholder, name):
    """Writes raw name bytes that zipfile would not write (code page 437
    letters without the UTF-8 flag) in place of an ASCII placeholder of the
    same length, in the local and the central header."""
    assert len(placeholder) == len(name)
    with open(path, "rb") as f:
        data = f.read()
    assert data.count(placeholder) == 2, "the placeholder must occur once in each header"
    with open(path, "wb") as f:
        f.write(data.replace(placeholder, name))
