import errno
import os

import pytest
import zelk

from conftest import crafted_archive, entry_record, header_record

GOOD = crafted_archive([("a", b"first"), ("b", b"second")])


@pytest.mark.parametrize("data, kind", [
    (b"", "truncated"),
    (b"ZELK\x14\0\0", "truncated"),
    (b"PK\x03\x04" + bytes(40), "not_an_archive"),
    (header_record(0, 0) + b"left by a stopped run", "incomplete"),
    (GOOD[:-1], "truncated"),
    (header_record(12 + 5, 1) + b"hello" + entry_record(b"a", 12, 5) + b"more", "damaged"),
    (header_record(12 + 5, 1) + b"hello" + entry_record(b"UPPER", 12, 5), "damaged"),
    (header_record(12 + 5, 2) + b"hello" + entry_record(b"b", 12, 5) + entry_record(b"a", 12, 0), "damaged"),
    (header_record(12 + 5, 2) + b"hello" + entry_record(b"a", 12, 5) + entry_record(b"b", 14, 3), "damaged"),
    (header_record(12 + 5, 1) + b"hello" + entry_record(b"a", 12, 4), "damaged"),
    (header_record(12, 10_001) + bytes(36 * 10_001), "damaged"),
])
@pytest.mark.parametrize("opening", ["path", "bytes"])
def test_a_damaged_archive_is_refused_when_opened(work_dir, data, kind, opening):
    (work_dir / "bad.zelk").write_bytes(data)
    with pytest.raises(zelk.DamagedArchive) as raised:
        zelk.open("bad.zelk") if opening == "path" else zelk.open_bytes(data)
    assert raised.value.kind == kind
    assert raised.value.errno is None
    assert not isinstance(raised.value, OSError)
    assert str(raised.value).startswith(kind.replace("_", " ").replace("not an archive", "not a zelk archive"))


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
    ("limit", (zelk.LimitExceeded,)),
    ("size_changed", ()),
])
def test_each_kind_has_its_class(kind, classes):
    error = zelk._zelk._make_error(kind, "message", None, None)
    assert isinstance(error, zelk.Error) and error.kind == kind and error.errno is None
    assert tuple(c for c in (zelk.DamagedArchive, zelk.InvalidName, zelk.LimitExceeded) if isinstance(error, c)) == classes
    system = zelk._zelk._make_error(kind, "message", errno.EACCES, "f")
    assert isinstance(system, PermissionError) and all(isinstance(system, c) for c in classes)
    assert (system.errno, system.filename, system.kind) == (errno.EACCES, "f", kind)
