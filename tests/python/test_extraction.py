# SPDX-License-Identifier: Zlib
import os
import textwrap

import pytest
import zelk

from conftest import crafted_archive, run_python, tree_of


def pack(files):
    with zelk.Writer("a.zelk") as writer:
        for name, data in files:
            writer.add_bytes(name, data)
    return zelk.open("a.zelk")


# The names of unzelk's own table: those that no packer stores make the
# archive damaged for every use; the others are refused by extraction alone.
@pytest.mark.parametrize("name, damaged", [
    ("..", True),
    (".", True),
    ("", True),
    ("../escape", True),
    ("sub/../../escape", True),
    ("/tmp/escape", True),
    ("x\ny", False),
    ("del\x7f", False),
    ("esc\x1b[2j", False),
    # C1 controls, a byte alone and in UTF-8.
    (b"csi\x9b2j", False),
    (b"nel\xc2\x85", False),
])
def test_writes_nothing_for_names_that_try_to_leave_the_directory(work_dir, name, damaged):
    data = crafted_archive([("harmless", b"h"), (name, b"escaped!")])
    (work_dir / "out").mkdir()
    before = tree_of(work_dir.parent)
    absolute_existed = os.path.exists("/tmp/escape")
    if damaged:
        with pytest.raises(zelk.DamagedArchive) as raised:
            zelk.open_bytes(data)
        assert raised.value.kind == "damaged"
    else:
        archive = zelk.open_bytes(data)
        for extract in (lambda: archive.extractall("out"), lambda: archive.extract(name, "new"),
                        lambda: archive.extractall("new", members=["harmless", name])):
            with pytest.raises(zelk.InvalidName) as raised:
                extract()
            assert raised.value.kind == "invalid_name" and raised.value.errno is None
            assert "control character" in str(raised.value)
    assert tree_of(work_dir.parent) == before
    assert os.path.exists("/tmp/escape") == absolute_existed


def test_takes_a_backslash_as_an_ordinary_byte(work_dir):
    zelk.open_bytes(crafted_archive([("..\\escape", b"one"), ("a\\b", b"two")])).extractall("out")
    assert tree_of("out") == {"..\\escape": b"one", "a\\b": b"two"}


def test_extracts_every_entry_or_those_named_into_a_directory_made_with_its_parents(work_dir):
    archive = pack([("A.txt", b"a"), ("b.txt", b"b"), ("c.txt", b"c")])
    archive.extractall("deep/er/out")
    assert tree_of("deep/er/out") == {"a.txt": b"a", "b.txt": b"b", "c.txt": b"c"}
    archive.extractall("some", members=["B.TXT", archive.entries()[2], "b.txt"])
    assert tree_of("some") == {"b.txt": b"b", "c.txt": b"c"}
    assert archive.extract("A.TXT", "one") == os.path.join("one", "a.txt")
    assert archive.extract("b.txt", b"one") == os.path.join(b"one", b"b.txt")
    assert tree_of("one") == {"a.txt": b"a", "b.txt": b"b"}
    os.mkdir("here")
    os.chdir("here")
    assert archive.extract("c.txt") == os.path.join(".", "c.txt")
    assert tree_of(".") == {"c.txt": b"c"}


def test_finds_every_named_member_before_writing_anything(work_dir):
    archive = pack([("a.txt", b"a")])
    with pytest.raises(KeyError):
        archive.extractall("out", members=["a.txt", "nope"])
    assert not os.path.exists("out")


@pytest.mark.parametrize("overwrite", [False, True])
def test_replaces_an_existing_file_only_when_asked(work_dir, overwrite):
    archive = pack([("a.txt", b"new a"), ("b.txt", b"new b")])
    os.mkdir("out")
    (work_dir / "out/a.txt").write_bytes(b"changed since")
    if overwrite:
        archive.extractall("out", overwrite=True)
        assert tree_of("out") == {"a.txt": b"new a", "b.txt": b"new b"}
        return
    with pytest.raises(FileExistsError) as raised:
        archive.extractall("out")
    assert isinstance(raised.value, zelk.Error) and raised.value.errno == 17
    assert raised.value.filename == os.path.join("out", "a.txt")
    assert tree_of("out") == {"a.txt": b"changed since"}


@pytest.mark.parametrize("target", ["../victim", "../created-through-link"])
@pytest.mark.parametrize("overwrite", [False, True])
def test_never_writes_through_a_link_at_the_destination(work_dir, target, overwrite):
    archive = pack([("a.txt", b"from the archive")])
    (work_dir / "victim").write_bytes(b"precious")
    os.mkdir("out")
    os.symlink(target, "out/a.txt")
    if overwrite:
        archive.extractall("out", overwrite=True)
        assert tree_of("out") == {"a.txt": b"from the archive"}
    else:
        with pytest.raises(FileExistsError):
            archive.extract("a.txt", "out")
        assert os.readlink("out/a.txt") == target
    assert (work_dir / "victim").read_bytes() == b"precious"
    assert not os.path.exists("created-through-link")


def test_never_follows_a_link_in_place_of_a_file_of_the_directory_it_made(work_dir):
    archive = zelk.open_bytes(crafted_archive([("a", b"1"), ("b", b"2")]))
    os.mkdir("elsewhere")
    os.symlink("elsewhere", "out")
    archive.extractall("out")
    assert tree_of("elsewhere") == {"a": b"1", "b": b"2"}


def test_extracts_the_first_of_a_repeated_name_and_then_fails(work_dir):
    archive = zelk.open_bytes(crafted_archive([("same", b"first"), ("same", b"second"), ("z", b"z")]))
    with pytest.raises(zelk.Error) as raised:
        archive.extractall("out")
    assert raised.value.kind == "duplicate_name"
    assert tree_of("out") == {"same": b"first", "z": b"z"}


def test_leaves_no_partial_file_when_a_write_fails(work_dir, temporaries):
    # A limit on file sizes makes the write fail; Python ignores SIGXFSZ.
    pack([("small", b"s"), ("big", bytes(200_000))]).close()
    script = textwrap.dedent("""
        import resource, sys, zelk
        resource.setrlimit(resource.RLIMIT_FSIZE, (65536, resource.RLIM_INFINITY))
        try:
            zelk.open("a.zelk").extractall("out", members=["small", "big"])
        except OSError as error:
            print(type(error).__name__, error.errno, error.kind, error.filename)
    """)
    run = run_python(script, temporaries)
    assert run.returncode == 0, run.stderr
    assert run.stdout == f"OSError 27 input_output {os.path.join('out', 'big')}\n"
    assert tree_of("out") == {"small": b"s"}


def test_extracts_through_either_kind_of_unseen_file_and_keeps_pythons_signal_handlers(work_dir, temporaries):
    pack([("a.txt", b"a"), ("b.txt", b"b")]).close()
    os.mkdir("out")
    (work_dir / "out/b.txt").write_bytes(b"old")
    # The interpreter's handler turns SIGINT into KeyboardInterrupt; one left
    # by the platform layer's guard of named temporaries would end the run.
    script = textwrap.dedent("""
        import os, signal, time, zelk
        zelk.open("a.zelk").extractall("out", overwrite=True)
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(30)
        except KeyboardInterrupt:
            print("KeyboardInterrupt")
    """)
    run = run_python(script, temporaries)
    assert (run.returncode, run.stdout) == (0, "KeyboardInterrupt\n"), run.stderr
    assert tree_of("out") == {"a.txt": b"a", "b.txt": b"b"}


def test_an_archive_truncated_before_extraction_writes_nothing_under_the_lost_name(work_dir):
    pack([("a", b"kept"), ("b", bytes(100_000))]).close()
    archive = zelk.open("a.zelk")
    os.truncate("a.zelk", 8192)
    with pytest.raises(zelk.DamagedArchive) as raised:
        archive.extractall("out")
    assert raised.value.kind == "truncated"
    assert tree_of("out") == {"a": b"kept"}


def test_a_path_that_closes_the_archive_leaves_the_call_sound(work_dir):
    # __fspath__ is Python code run in the middle of the call: closing the
    # archive there must not take the entry from under it.
    archive = pack([("a.txt", b"alpha")])
    (work_dir / "out").mkdir()

    class closing_path:
        def __fspath__(self):
            archive.close()
            return "out"

    assert archive.extract("a.txt", closing_path()) == os.path.join("out", "a.txt")
    assert (work_dir / "out" / "a.txt").read_bytes() == b"alpha"
    with pytest.raises(ValueError):
        archive.names()


def test_refuses_an_entry_that_would_replace_the_archive_being_read(work_dir):
    with zelk.Writer("a.zelk") as writer:
        writer.add_bytes("a.zelk", b"not the archive")
        writer.add_bytes("b.txt", b"b")
    before = (work_dir / "a.zelk").read_bytes()
    with zelk.open("a.zelk") as archive:
        with pytest.raises(zelk.Error) as raised:
            archive.extractall(".", overwrite=True)
    assert "it would replace the archive being read" in str(raised.value)
    assert (work_dir / "a.zelk").read_bytes() == before
    assert not (work_dir / "b.txt").exists()
