# SPDX-License-Identifier: Zlib
"""What the Python module's tests share: a fresh directory per case and the
tests' own encoding of archives, written apart from the library so that a
fault there cannot hide itself."""

import os
import struct
import subprocess
import sys

import pytest
import zelk


def fold(name: bytes) -> bytes:
    return bytes(b + 32 if 0x41 <= b <= 0x5A else b for b in name)


def header_record(dir_offset: int, entry_count: int, magic: bytes = b"ZELK") -> bytes:
    return magic + struct.pack("<II", dir_offset, entry_count)


def entry_record(name: bytes, offset: int, size: int) -> bytes:
    return name[:28].ljust(28, b"\0") + struct.pack("<II", offset, size)


def crafted_archive(files) -> bytes:
    """An archive of (name, data) pairs laid out as given, the names stored
    as they are (cut to 28 bytes) and the directory sorted as the format
    sorts it; bytes or str for either."""
    as_bytes = [(n.encode("utf-8", "surrogateescape") if isinstance(n, str) else n,
                 d.encode() if isinstance(d, str) else d) for n, d in files]
    offset = 12
    records = []
    for name, data in as_bytes:
        records.append((name[:28], offset, len(data)))
        offset += len(data)
    records.sort(key=lambda r: fold(r[0]))
    return (header_record(offset, len(records)) + b"".join(d for _, d in as_bytes) +
            b"".join(entry_record(*r) for r in records))


def tree_of(top) -> dict:
    """Every file, link and directory below `top`: what each holds, where
    each leads, or None for a directory."""
    found = {}
    for parent, directories, files in os.walk(top):
        for name in directories + files:
            path = os.path.join(parent, name)
            key = os.path.relpath(path, top)
            if os.path.islink(path):
                found[key] = "-> " + os.readlink(path)
            elif os.path.isdir(path):
                found[key] = None
            else:
                with open(path, "rb") as f:
                    found[key] = f.read()
    return found


@pytest.fixture
def work_dir(tmp_path, monkeypatch):
    """A fresh, empty current directory for the case."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def run_python(script: str, environment=None) -> subprocess.CompletedProcess:
    """Runs `script` in a fresh interpreter that imports this zelk, in the
    current directory, for at most a minute, with `environment` added."""
    full = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(zelk.__file__))))
    full.update(environment or {})
    return subprocess.run([sys.executable, "-B", "-c", script], capture_output=True, text=True, timeout=60,
                          env=full)


@pytest.fixture(params=["unnamed", "named"])
def temporaries(request):
    """The environment for a run whose unseen files have no name (O_TMPFILE)
    or, with the tests' preloaded library taking those away, are named
    hidden temporaries."""
    if request.param == "unnamed":
        return {}
    preload = os.environ.get("ZELK_NO_UNNAMED_FILES")
    if not preload:
        pytest.skip("ZELK_NO_UNNAMED_FILES names no library (ctest sets it)")
    # After what is preloaded already (a sanitizer's runtime, say).
    return {"LD_PRELOAD": " ".join(filter(None, [os.environ.get("LD_PRELOAD"), preload]))}
