# SPDX-License-Identifier: Zlib
"""python -m zelk, run as a user runs it: each option's lines, status and
archive bytes, held up against the tests' own encoding and, where ctest
names them, against the built zelk's and unzelk's."""

import os
import subprocess
import sys

import pytest
import zelk

from conftest import crafted_archive, entry_record, header_record, tree_of

PROGRAM = os.environ.get("ZELK_PROGRAM")
UNZELK = os.environ.get("ZELK_UNZELK")
needs_programs = pytest.mark.skipif(not (PROGRAM and UNZELK), reason="ZELK_PROGRAM and ZELK_UNZELK name no programs "
                                                                      "(ctest sets them)")
# How the messages name the program, as argparse's usage does.
SHOWN = f"{os.path.basename(sys.executable)} -m zelk".encode()
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(zelk.__file__)))


def run_module(*arguments, **streams):
    """`python -m zelk` with `arguments`, in the current directory, for at
    most a minute; its output as bytes, unless `streams` says otherwise."""
    environment = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    return subprocess.run([sys.executable, "-B", "-m", "zelk", *arguments], env=environment, timeout=60,
                          **(streams or {"capture_output": True}))


def run_program(program, *arguments):
    return subprocess.run([program, *arguments], capture_output=True, timeout=60)


LEVEL = b"The first level.\n"
# Archives by their entries, each with its listing.
LISTINGS = [
    ([], b"      size     offset  name\n"
         b"         0             0 entries\n"),
    ([("level1.txt", LEVEL)], b"      size     offset  name\n"
                              b"        17         12  level1.txt\n"
                              b"        17             1 entry\n"),
    ([(b"bell\x07", b"ding"), (b"caf\xe9", b"x"), ("level1.txt", LEVEL), ("notes", b"n\n"), ("twice", b"a"),
      ("twice", b"b")],
     b"      size     offset  name\n"
     b"         4         12  bell\x07\n"
     b"         1         16  caf\xe9\n"
     b"        17         17  level1.txt\n"
     b"         2         34  notes\n"
     b"         1         36  twice\n"
     b"         1         37  twice\n"
     b"        26             6 entries\n"),
]


@pytest.mark.parametrize("files, listing", LISTINGS)
def test_lists_the_entries_as_unzelk_does(work_dir, files, listing):
    (work_dir / "a.zelk").write_bytes(crafted_archive(files))
    run = run_module("-l", "a.zelk")
    assert (run.returncode, run.stdout, run.stderr) == (0, listing, b"")
    if UNZELK:
        assert run.stdout == run_program(UNZELK, "-l", "a.zelk").stdout


def test_lists_names_escaped_on_a_terminal(work_dir):
    (work_dir / "a.zelk").write_bytes(crafted_archive([(b"bell\x07", b"ding"), (b"c\x9b1m", b""), ("plain", b"")]))
    leader, follower = os.openpty()
    try:
        run = run_module("-l", "a.zelk", stdout=follower, stderr=subprocess.PIPE)
        os.close(follower)
        follower = None
        shown = b""
        while True:
            try:
                block = os.read(leader, 4096)
            except OSError:  # EIO once the terminal has no writer
                break
            if not block:
                break
            shown += block
    finally:
        os.close(leader)
        if follower is not None:
            os.close(follower)
    assert run.returncode == 0, run.stderr
    assert shown.replace(b"\r\n", b"\n").splitlines()[1:4] == [
        b"         4         12  bell\\x07", b"         0         16  c\\x9b1m", b"         0         16  plain"]


def test_tests_a_sound_archive_and_warns_of_what_unzelk_warns_of(work_dir):
    (work_dir / "a.zelk").write_bytes(crafted_archive([(b"bell\x07", b"ding"), ("level1.txt", LEVEL),
                                                       ("twice", b"a"), ("twice", b"b")]))
    run = run_module("-t", "a.zelk")
    assert (run.returncode, run.stdout) == (0, b"a.zelk: ok\n")
    warned = run.stderr.splitlines()
    assert len(warned) == 2 and all(line.startswith(SHOWN + b": a.zelk: warning: ") for line in warned)
    assert b"'twice'" in warned[0] and b"'bell\x07' cannot be extracted here" in warned[1]
    if UNZELK:
        by_unzelk = run_program(UNZELK, "-t", "a.zelk")
        assert run.stderr == by_unzelk.stderr.replace(b"unzelk: ", SHOWN + b": ")


SOUND = crafted_archive([("level1.txt", LEVEL)])
# What each damaged or missing archive makes of -t, and the words of its fault.
DAMAGED = {
    "truncated": (SOUND[:-1], b"truncated: "),
    "shorter than a header": (b"ZELK", b"truncated: 4 bytes, shorter than the 12-byte header"),
    "not an archive": (b"hello, world\n", b"not a zelk archive: "),
    "incomplete": (b"ZELK" + bytes(8), b"incomplete: "),
    "an entry past the data": (header_record(29, 1) + LEVEL + entry_record(b"level1.txt", 12, 18), b"damaged: "),
    "missing": (None, b"cannot open: No such file or directory"),
    "a directory": ("directory", b"cannot open: is a directory"),
}


@pytest.mark.parametrize("case", sorted(DAMAGED))
def test_tests_and_refuses_a_damaged_archive_in_unzelk_s_words(work_dir, case):
    content, fault = DAMAGED[case]
    if content == "directory":
        (work_dir / "a.zelk").mkdir()
    elif content is not None:
        (work_dir / "a.zelk").write_bytes(content)
    for option in ("-t", "-l"):
        run = run_module(option, "a.zelk")
        assert (run.returncode, run.stdout) == (1, b"")
        assert run.stderr.startswith(SHOWN + b": a.zelk: " + fault), run.stderr
        assert len(run.stderr.splitlines()) == 1
        if UNZELK:
            by_unzelk = run_program(UNZELK, option, "a.zelk")
            assert run.stderr == by_unzelk.stderr.replace(b"unzelk: ", SHOWN + b": ", 1)


EXTRACTED = [("level1.txt", LEVEL), ("notes", b"n\n")]


@pytest.mark.parametrize("directory", ["out", "out/deeper/", "."])
def test_extracts_every_entry_with_unzelk_s_lines(work_dir, directory):
    (work_dir / "a.zelk").write_bytes(crafted_archive(EXTRACTED))
    run = run_module("-e", "a.zelk", directory)
    joined = [os.path.join(directory, name).encode() for name, _ in EXTRACTED]
    assert (run.returncode, run.stderr) == (0, b"")
    assert run.stdout == b"".join(b"extracting '%s'\n" % path for path in joined)
    assert {path: (work_dir / path.decode()).read_bytes() for path in joined} == {
        path: data for path, (_, data) in zip(joined, EXTRACTED)}
    if UNZELK:
        (work_dir / "by-unzelk").mkdir()
        os.rename("a.zelk", "by-unzelk/a.zelk")
        os.chdir("by-unzelk")
        assert run_program(UNZELK, "-d", directory, "a.zelk").stdout == run.stdout


def test_extracts_a_repeated_name_once_and_fails(work_dir):
    (work_dir / "a.zelk").write_bytes(crafted_archive([("notes", b"n\n"), ("twice", b"first"), ("twice", b"second")]))
    run = run_module("-e", "a.zelk", "out")
    assert run.returncode == 1
    assert run.stdout == b"extracting 'out/notes'\nextracting 'out/twice'\n"
    assert run.stderr.startswith(SHOWN + b": ") and b"twice" in run.stderr and len(run.stderr.splitlines()) == 1
    assert tree_of(work_dir / "out") == {"notes": b"n\n", "twice": b"first"}


# Extractions that fail before any file is made, and the words of each fault.
REFUSED = {
    "an existing file": ([("level1.txt", LEVEL)], b"out/level1.txt: already exists"),
    "a control character": ([(b"bell\x07", b"ding"), ("level1.txt", LEVEL)], b"bell\\x07"),
    "a damaged archive": (None, b"a.zelk: truncated: "),
}


@pytest.mark.parametrize("case", sorted(REFUSED))
def test_extraction_refused_writes_nothing(work_dir, case):
    files, fault = REFUSED[case]
    (work_dir / "a.zelk").write_bytes(SOUND[:-1] if files is None else crafted_archive(files))
    (work_dir / "out").mkdir()
    (work_dir / "out/level1.txt").write_bytes(b"kept")
    run = run_module("-e", "a.zelk", "out")
    assert (run.returncode, run.stdout) == (1, b"")
    assert run.stderr.startswith(SHOWN + b": ") and fault in run.stderr, run.stderr
    assert len(run.stderr.splitlines()) == 1
    assert tree_of(work_dir / "out") == {"level1.txt": b"kept"}


TREE = {"Level1.txt": LEVEL, "notes": b"n\n", "sub/inner.txt": b"inner\n"}
# Patterns; the entries they pack, in zelk's order and as zelk stores them;
# the files named in its lines; and how many warnings it gives.
CREATED = [
    ([], [("level1.txt", LEVEL), ("notes", b"n\n")], [b"Level1.txt", b"notes"], 1),
    (["*.txt", "nothing*"], [("level1.txt", LEVEL)], [b"Level1.txt"], 1),
    (["sub/*", "notes"], [("inner.txt", b"inner\n"), ("notes", b"n\n")], [b"inner.txt", b"notes"], 0),
]


@pytest.mark.parametrize("patterns, stored, added, warning_count", CREATED)
def test_creates_the_archive_zelk_creates(work_dir, patterns, stored, added, warning_count):
    for name, data in TREE.items():
        (work_dir / "tree" / name).parent.mkdir(parents=True, exist_ok=True)
        (work_dir / "tree" / name).write_bytes(data)
    os.chdir("tree")
    run = run_module("-c", "../new.zelk", *patterns)
    assert run.returncode == 0, run.stderr
    assert (work_dir / "new.zelk").read_bytes() == crafted_archive(stored)
    assert run.stdout == b"".join(b"adding '%s'\n" % name for name in added)
    warned = run.stderr.splitlines()
    assert len(warned) == warning_count and all(line.startswith(SHOWN + b": warning: ") for line in warned)
    if PROGRAM:
        by_zelk = run_program(PROGRAM, "../by-zelk.zelk", *patterns)
        assert (work_dir / "by-zelk.zelk").read_bytes() == (work_dir / "new.zelk").read_bytes()
        assert by_zelk.stdout == run.stdout
        assert len(by_zelk.stderr.splitlines()) == warning_count


def test_create_refused_leaves_no_archive(work_dir):
    (work_dir / "notes").write_bytes(b"n\n")
    run = run_module("-c", "missing/new.zelk")
    assert (run.returncode, run.stdout) == (1, b"")
    assert run.stderr.startswith(SHOWN + b": ") and b"No such file or directory" in run.stderr
    assert len(run.stderr.splitlines()) == 1
    assert tree_of(work_dir) == {"notes": b"n\n"}


@pytest.mark.parametrize("arguments", [
    [], ["-l"], ["-e", "a.zelk"], ["-l", "a.zelk", "-t", "a.zelk"], ["-c"], ["--bogus"], ["-t", "a.zelk", "more"]])
def test_bad_usage_fails_with_the_usage(work_dir, arguments):
    run = run_module(*arguments)
    assert (run.returncode, run.stdout) == (1, b"")
    lines = run.stderr.splitlines()
    assert lines[0].startswith(b"usage: " + SHOWN) and lines[-1].startswith(SHOWN + b": error: ")
    assert tree_of(work_dir) == {}


def test_help_names_each_option(work_dir):
    run = run_module("--help")
    assert (run.returncode, run.stderr) == (0, b"")
    assert all(option in run.stdout for option in (b"-l ARCHIVE", b"-t ARCHIVE", b"-e ARCHIVE DIR",
                                                   b"-c ARCHIVE [PATTERN ...]", b"--version"))


def test_version_is_the_project_s(work_dir):
    run = run_module("--version")
    assert (run.returncode, run.stdout, run.stderr) == (0, b"zelk %s\n" % zelk.__version__.encode(), b"")
    expected = os.environ.get("ZELK_VERSION")
    if expected is None:
        pytest.skip("ZELK_VERSION names no version (ctest sets it)")
    assert zelk.__version__ == expected


def test_a_closed_pipe_fails_the_run(work_dir):
    (work_dir / "a.zelk").write_bytes(SOUND)
    reader, writer = os.pipe()
    os.close(reader)
    try:
        run = run_module("-l", "a.zelk", stdout=writer, stderr=subprocess.PIPE)
    finally:
        os.close(writer)
    assert run.returncode == 1
    assert run.stderr == SHOWN + b": error writing standard output: Broken pipe\n"
