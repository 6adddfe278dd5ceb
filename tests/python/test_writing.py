# SPDX-License-Identifier: Zlib
import array
import errno
import os
import sys
import textwrap
import warnings

import pytest
import zelk

from conftest import crafted_archive, entry_record, header_record, run_python, tree_of


def test_writes_the_bytes_the_format_describes(work_dir):
    (work_dir / "Level1.TXT").write_bytes(b"The first level.\n")
    with zelk.Writer("example.zelk") as writer:
        writer.add_bytes("NOTE.txt", b"note")
        writer.add_file("Level1.TXT")
        writer.add_file(work_dir / "Level1.TXT", name=b"again")
        assert writer.entry_count == 3
    assert (work_dir / "example.zelk").read_bytes() == (
        header_record(12 + 4 + 17 + 17, 3) + b"note" + b"The first level.\n" * 2 +
        entry_record(b"again", 33, 17) + entry_record(b"level1.txt", 16, 17) + entry_record(b"note.txt", 12, 4))


@pytest.mark.parametrize("data", [
    b"bytes", bytearray(b"bytes"), memoryview(b"xbytesx")[1:-1], array.array("B", b"bytes"),
])
def test_takes_any_bytes_like_object(work_dir, data):
    with zelk.Writer("a.zelk") as writer:
        writer.add_bytes("a", data)
    assert (work_dir / "a.zelk").read_bytes() == crafted_archive([("a", b"bytes")])


def test_finish_gives_the_length_and_ends_the_archive(work_dir):
    writer = zelk.Writer(work_dir / "a.zelk")
    writer.add_bytes("a", b"12345")
    assert not os.path.exists("a.zelk")
    assert writer.finish() == 12 + 5 + 36 == os.path.getsize("a.zelk")
    with pytest.raises(zelk.Error):
        writer.add_bytes("b", b"")
    assert tree_of(".") == {"a.zelk": crafted_archive([("a", b"12345")])}


@pytest.mark.parametrize("name, why", [
    ("", "empty"),
    (".", "directory"),
    ("..", "directory"),
    ("a/b", "separator"),
    ("x\0y", "zero byte"),
    ("/" + "a" * 40, "separator"),
])
def test_refuses_names_the_reader_calls_damaged_and_goes_on(work_dir, name, why):
    with zelk.Writer("a.zelk") as writer:
        with pytest.raises(zelk.InvalidName, match=why) as raised:
            writer.add_bytes(name, b"x")
        assert raised.value.kind == "invalid_name"
        writer.add_bytes("fine", b"y")
    assert zelk.open("a.zelk").names() == ["fine"]


def test_takes_a_name_whose_stored_part_is_sound(work_dir):
    # Only the first 28 bytes are stored.
    with zelk.Writer("a.zelk") as writer:
        writer.add_bytes("a" * 28 + "/..", b"x")
    assert zelk.open("a.zelk").names() == ["a" * 28]


@pytest.mark.filterwarnings("ignore::zelk.NameWarning")
def test_refuses_an_entry_past_the_directory_capacity_and_goes_on(work_dir):
    with zelk.Writer("a.zelk") as writer:
        for _ in range(10_000):
            writer.add_bytes("e", b"")
        with pytest.raises(zelk.LimitExceeded, match="at most 10000 entries") as raised:
            writer.add_bytes("one more", b"")
        assert raised.value.errno is None
    assert len(zelk.open("a.zelk")) == 10_000


def test_refuses_a_file_past_4_gib_before_reading_it(work_dir):
    with open("huge", "wb") as huge:  # sparse: no disk is taken
        huge.truncate(2**32)
    with zelk.Writer("a.zelk") as writer:
        with pytest.raises(zelk.LimitExceeded, match="too large"):
            writer.add_file("huge")
        writer.add_bytes("small", b"s")
    assert zelk.open("a.zelk").read("small") == b"s"


@pytest.mark.parametrize("make, os_error, number", [
    (lambda: None, FileNotFoundError, errno.ENOENT),
    (lambda: os.mkdir("input"), IsADirectoryError, errno.EISDIR),
])
def test_an_input_that_cannot_be_opened_is_an_os_error_and_leaves_the_archive_open(work_dir, make, os_error,
                                                                                    number):
    make()
    with zelk.Writer("a.zelk") as writer:
        with pytest.raises(os_error) as raised:
            writer.add_file("input")
        assert isinstance(raised.value, zelk.Error)
        assert (raised.value.errno, raised.value.filename, raised.value.kind) == (number, "input", "cannot_open")
        writer.add_bytes("b", b"b")
    assert zelk.open("a.zelk").names() == ["b"]


@pytest.mark.parametrize("existing", [None, b"an older archive"])
def test_an_exception_inside_the_block_leaves_no_archive_and_the_old_one_alone(work_dir, existing):
    if existing is not None:
        (work_dir / "a.zelk").write_bytes(existing)
    with pytest.raises(RuntimeError):
        with zelk.Writer("a.zelk") as writer:
            writer.add_bytes("a", b"written")
            raise RuntimeError("stop")
    assert tree_of(".") == ({} if existing is None else {"a.zelk": existing})


def test_replaces_a_link_at_the_name_and_never_writes_through_it(work_dir):
    (work_dir / "victim").write_bytes(b"precious")
    os.symlink("victim", "a.zelk")
    with zelk.Writer("a.zelk") as writer:
        writer.add_bytes("a", b"1")
    assert not os.path.islink("a.zelk")
    assert (work_dir / "victim").read_bytes() == b"precious"


def test_a_discarded_or_dropped_writer_leaves_nothing(work_dir):
    writer = zelk.Writer("a.zelk")
    writer.add_bytes("a", b"1")
    writer.discard()
    with pytest.raises(zelk.Error):
        writer.finish()
    dropped = zelk.Writer("b.zelk")
    dropped.add_bytes("b", b"2")
    del dropped
    assert tree_of(".") == {}


def test_a_missing_directory_is_file_not_found(work_dir):
    with pytest.raises(FileNotFoundError) as raised:
        zelk.Writer("no/such/a.zelk")
    assert raised.value.errno == errno.ENOENT and raised.value.filename == "no/such/a.zelk"


def test_a_failed_write_leaves_no_archive(work_dir, temporaries):
    script = textwrap.dedent("""
        import resource, zelk
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, resource.RLIM_INFINITY))
        try:
            with zelk.Writer("a.zelk") as writer:
                writer.add_bytes("big", bytes(300_000))
        except OSError as error:
            print(type(error).__name__, error.errno, error.kind)
    """)
    run = run_python(script, temporaries)
    assert (run.returncode, run.stdout) == (0, "OSError 27 input_output\n"), run.stderr
    assert tree_of(".") == {}


@pytest.mark.parametrize("failing", [False, True])
def test_writes_through_either_kind_of_unseen_file(work_dir, temporaries, failing):
    (work_dir / "a.zelk").write_bytes(b"an older archive")
    script = textwrap.dedent(f"""
        import zelk
        try:
            with zelk.Writer("a.zelk") as writer:
                writer.add_bytes("a", b"new")
                if {failing}:
                    raise RuntimeError
        except RuntimeError:
            pass
    """)
    run = run_python(script, temporaries)
    assert run.returncode == 0, run.stderr
    assert tree_of(".") == {"a.zelk": b"an older archive" if failing else crafted_archive([("a", b"new")])}


def test_a_directory_that_takes_no_new_file_is_an_os_error(work_dir):
    # In a fresh interpreter, so that a hang shows as a timeout.
    run = run_python(textwrap.dedent("""
        import zelk
        try:
            zelk.Writer("/proc/a.zelk")
        except OSError as error:
            print(error.kind, isinstance(error, zelk.Error))
    """))
    assert (run.returncode, run.stdout) == (0, "cannot_create True\n"), run.stderr


@pytest.mark.parametrize("length", [242, 255])
def test_takes_an_archive_name_as_long_as_the_directory_takes(work_dir, length):
    name = "n" * (length - 5) + ".zelk"
    with zelk.Writer(name) as writer:
        writer.add_bytes("a", b"1")
    assert zelk.open(name).read("a") == b"1"
    assert os.listdir(".") == [name]


def test_keeps_the_permission_bits_of_the_archive_it_replaces(work_dir):
    with zelk.Writer("a.zelk") as writer:
        writer.add_bytes("a", b"1")
    os.chmod("a.zelk", 0o600)
    with zelk.Writer("a.zelk") as writer:
        writer.add_bytes("b", b"2")
    assert os.stat("a.zelk").st_mode & 0o7777 == 0o600
    assert zelk.open("a.zelk").names() == ["b"]


# Pairs of names that the archive stores alike, and what it stores.
STORED_ALIKE = [
    ("Level1.txt", "LEVEL1.TXT", "level1.txt"),
    ("a" * 28 + "-first", "A" * 28 + "-second", "a" * 28),
    ("same", b"same", "same"),
]


@pytest.mark.parametrize("first, second, stored", STORED_ALIKE)
def test_unique_refuses_a_name_stored_alike_and_goes_on(work_dir, first, second, stored):
    with zelk.Writer("a.zelk", unique=True) as writer:
        writer.add_bytes(first, b"1")
        with pytest.raises(zelk.InvalidName) as raised:
            writer.add_bytes(second, b"2")
        assert raised.value.kind == "name_taken" and raised.value.errno is None
        assert stored in str(raised.value)
        (work_dir / "input").write_bytes(b"2")
        with pytest.raises(zelk.InvalidName):
            writer.add_file("input", name=second)
        writer.add_bytes("other", b"3")
        assert writer.entry_count == 2
    assert (work_dir / "a.zelk").read_bytes() == crafted_archive([(stored, b"1"), ("other", b"3")])


@pytest.mark.parametrize("first, second, stored", STORED_ALIKE)
def test_without_unique_a_name_stored_alike_is_warned_of_and_added(work_dir, first, second, stored):
    with zelk.Writer("a.zelk") as writer:
        writer.add_bytes(first, b"1")
        with pytest.warns(zelk.NameWarning) as warned:
            writer.add_bytes(second, b"2")
    [warning] = warned
    as_text = [os.fsdecode(n) for n in (first, second)]
    assert (warning.message.names, warning.message.stored) == (tuple(as_text), stored)
    assert all(repr(n) in str(warning.message) for n in as_text + [stored])
    # Pointed at the caller's line, not the package's.
    assert warning.filename == __file__
    assert (work_dir / "a.zelk").read_bytes() == crafted_archive([(stored, b"1"), (stored, b"2")])


@pytest.mark.parametrize("unique", [False, True])
def test_a_refused_entry_leaves_its_stored_name_free(work_dir, unique):
    with zelk.Writer("a.zelk", unique=unique) as writer:
        with pytest.raises(FileNotFoundError):
            writer.add_file("missing", name="Name")
        with warnings.catch_warnings():
            warnings.simplefilter("error", zelk.NameWarning)
            writer.add_bytes("name", b"1")
    assert zelk.open("a.zelk").names() == ["name"]


def test_a_name_warning_made_an_error_refuses_the_entry(work_dir):
    with zelk.Writer("a.zelk") as writer:
        writer.add_bytes("a", b"1")
        with warnings.catch_warnings():
            warnings.simplefilter("error", zelk.NameWarning)
            with pytest.raises(zelk.NameWarning):
                writer.add_bytes("A", b"2")
        assert writer.entry_count == 1
    assert zelk.open("a.zelk").names() == ["a"]


def add_with_a_writer():
    with zelk.Writer("a.zelk") as writer:
        writer.add_file("half")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the check takes a lease, which is Linux's")
@pytest.mark.parametrize("add", [add_with_a_writer, lambda: zelk.pack("a.zelk", ".", ["half"])])
def test_a_file_open_for_writing_elsewhere_is_not_stored(work_dir, add):
    # A write may be under way in it, which its size and times cannot tell.
    (work_dir / "half").write_bytes(b"half")
    with open(work_dir / "half", "r+b"):
        with pytest.raises(zelk.Error, match="half: open for writing elsewhere while it was read"):
            add()
    assert sorted(os.listdir(".")) == ["half"]
