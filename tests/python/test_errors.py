# SPDX-License-Identifier: Zlib
import errno
import os
import shutil
import subprocess
import sys

import pytest
import zelk

from conftest import crafted_archive, entry_record, header_record

GOOD = crafted_archive([("a", b"first"), ("b", b"second")])


DAMAGED = {
    "empty": (b"", "truncated"),
    "short header": (b"ZELK\x14\0\0", "truncated"),
    "a zip": (b"PK\x03\x04" + bytes(40), "not_an_archive"),
    "placeholder": (header_record(0, 0) + b"left by a stopped run", "incomplete"),
    "directory cut": (GOOD[:-1], "truncated"),
    "bytes after the directory": (header_record(17, 1) + b"hello" + entry_record(b"a", 12, 5) + b"more", "damaged"),
    "upper case": (header_record(17, 1) + b"hello" + entry_record(b"UPPER", 12, 5), "damaged"),
    "unsorted": (header_record(17, 2) + b"hello" + entry_record(b"b", 12, 5) + entry_record(b"a", 12, 0), "damaged"),
    "overlap": (header_record(17, 2) + b"hello" + entry_record(b"a", 12, 5) + entry_record(b"b", 14, 3), "damaged"),
    "gap": (header_record(17, 1) + b"hello" + entry_record(b"a", 12, 4), "damaged"),
    # More entries than any archive holds: the library's kind, and damaged.
    "10,001 entries": (header_record(12, 10_001) + bytes(36 * 10_001), "too_many_entries"),
}


@pytest.mark.parametrize("case", sorted(DAMAGED))
@pytest.mark.parametrize("opening", ["path", "bytes"])
def test_a_damaged_archive_is_refused_when_opened(work_dir, case, opening):
    data, kind = DAMAGED[case]
    (work_dir / "bad.zelk").write_bytes(data)
    with pytest.raises(zelk.DamagedArchive) as raised:
        zelk.open("bad.zelk") if opening == "path" else zelk.open_bytes(data)
    assert raised.value.kind == kind
    assert raised.value.errno is None
    assert not isinstance(raised.value, OSError)
    words = {"not_an_archive": "not a zelk archive", "too_many_entries": "damaged"}.get(kind, kind)
    assert words in str(raised.value)
    assert str(raised.value).startswith("bad.zelk: ") == (opening == "path")


@pytest.mark.parametrize("path", ["missing.zelk", b"missing.zelk", "no/such/dir/a.zelk"])
def test_a_missing_file_is_file_not_found_with_its_errno_and_name(work_dir, path):
    with pytest.raises(FileNotFoundError) as raised:
        zelk.open(path)
    error = raised.value
    assert isinstance(error, zelk.Error) and isinstance(error, OSError)
    assert (error.errno, error.filename, error.kind) == (errno.ENOENT, path, "cannot_open")
    assert error.strerror == os.strerror(errno.ENOENT)


def test_a_directory_is_no_archive(work_dir):
    os.mkdir("dir.zelk")
    with pytest.raises(IsADirectoryError) as raised:
        zelk.open("dir.zelk")
    assert (raised.value.errno, raised.value.kind) == (errno.EISDIR, "cannot_open")


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_an_unreadable_file_is_a_permission_error(work_dir):
    (work_dir / "a.zelk").write_bytes(GOOD)
    os.chmod("a.zelk", 0)
    with pytest.raises(PermissionError) as raised:
        zelk.open("a.zelk")
    assert raised.value.errno == errno.EACCES


@pytest.mark.parametrize("kind, classes", [
    ("damaged", (zelk.DamagedArchive,)),
    ("not_an_archive", (zelk.DamagedArchive,)),
    ("invalid_name", (zelk.InvalidName,)),
    ("too_many_entries", (zelk.LimitExceeded,)),
    ("too_large", (zelk.LimitExceeded,)),
    ("size_changed", ()),
])
def test_each_kind_has_its_class(kind, classes):
    error = zelk._zelk._make_error(kind, "message", None, None)
    assert isinstance(error, zelk.Error) and error.kind == kind and error.errno is None
    assert tuple(c for c in (zelk.DamagedArchive, zelk.InvalidName, zelk.LimitExceeded) if isinstance(error, c)) == classes
    system = zelk._zelk._make_error(kind, "message", errno.EACCES, "f")
    assert isinstance(system, PermissionError) and all(isinstance(system, c) for c in classes)
    assert (system.errno, system.filename, system.kind) == (errno.EACCES, "f", kind)


@pytest.mark.parametrize("kind", ["too_many_entries", "too_large"])
def test_a_limit_that_an_archive_claims_to_pass_makes_it_damaged(kind):
    error = zelk._zelk._make_error(kind, "message", None, None, True)
    assert isinstance(error, zelk.DamagedArchive) and not isinstance(error, zelk.LimitExceeded)
    assert error.kind == kind


def test_a_module_built_for_another_python_is_named_on_import(tmp_path):
    # The package as a build for another interpreter leaves it: its compiled
    # module under a suffix that this one does not load.
    package = os.path.dirname(os.path.abspath(zelk.__file__))
    shutil.copytree(package, tmp_path / "zelk")
    (compiled,) = [name for name in os.listdir(tmp_path / "zelk") if name.startswith("_zelk.")]
    os.rename(tmp_path / "zelk" / compiled, tmp_path / "zelk" / "_zelk.cpython-299-x86_64-linux-gnu.so")
    run = subprocess.run([sys.executable, "-B", "-c", "import zelk"], capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, PYTHONPATH=str(tmp_path)))
    assert run.returncode == 1
    assert run.stderr.splitlines()[-1] == (
        f"ImportError: zelk: no compiled module that {sys.executable} (Python {sys.version.split()[0]}) can load "
        f"here, only ['_zelk.cpython-299-x86_64-linux-gnu.so']; build one for it with pip install "
        f"--no-build-isolation, or CMake's -DPython3_EXECUTABLE={sys.executable}")
