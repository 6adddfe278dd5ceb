# SPDX-License-Identifier: Zlib
"""zelk.pack against the built zelk: the same archive, byte for byte, the
same warnings, and the same refusals before anything is written."""

import errno
import os
import subprocess
import warnings

import pytest
import zelk

from conftest import crafted_archive

PROGRAM = os.environ.get("ZELK_PROGRAM")
needs_program = pytest.mark.skipif(not PROGRAM, reason="ZELK_PROGRAM names no zelk (ctest sets it)")

LONG = "A-name-of-more-than-28-bytes-to-cut.txt"
TREE = {
    "Readme.md": b"read me\n",
    "Level1.txt": b"top level\n",
    LONG: b"long\n",
    "bell\x07.txt": b"ding\n",
    "sub/Level1.txt": b"The first level.\n",
    "sub/level2.TXT": b"The second level.\n",
    "sub/skip.tmp": b"scratch\n",
    "sub/deeper/hidden": b"not selected\n",
}


def make_tree(top):
    for name, data in TREE.items():
        path = top / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def run_zelk(directory, output, patterns, exclude):
    arguments = [PROGRAM] + [f"-x{x}" for x in exclude] + [str(output)] + list(patterns)
    run = subprocess.run(arguments, cwd=directory, capture_output=True, timeout=60)
    assert run.returncode == 0, run.stdout + run.stderr
    added = [line[len(b"adding '"):-1].decode() for line in run.stdout.splitlines()]
    warned = [line for line in run.stderr.splitlines() if line.startswith(b"zelk: warning: ")]
    return added, warned


# (patterns, exclusions); None for pack's default and zelk's.
SELECTIONS = [
    (None, ()),
    (["sub/*"], ["*.tmp"]),
    (["*.txt", "sub/*.txt", "nothing*"], ["sub/Level1*", "./Readme.md"]),
    (["./sub/L*", "sub//l*", "sub", "sub/*"], ["unused*", "./sub/level2*"]),
    (["{top}/sub/*"], ["{top}/sub/skip.tmp"]),
]


@needs_program
@pytest.mark.parametrize("patterns, exclude", SELECTIONS)
def test_packs_the_bytes_zelk_packs_run_in_the_directory(work_dir, patterns, exclude):
    make_tree(work_dir / "tree")
    top = str(work_dir / "tree")
    patterns = None if patterns is None else [p.format(top=top) for p in patterns]
    exclude = [x.format(top=top) for x in exclude]
    added, zelk_warned = run_zelk("tree", work_dir / "by-zelk.zelk", patterns or [], exclude)
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        arguments = {} if patterns is None else {"patterns": patterns}
        paths = zelk.pack("by-pack.zelk", "tree", exclude=exclude, **arguments)
    assert (work_dir / "by-pack.zelk").read_bytes() == (work_dir / "by-zelk.zelk").read_bytes()
    assert [os.path.basename(p) for p in paths] == added
    assert all(os.path.isfile(p) for p in paths)
    # One warning for each of zelk's, each pointed at the caller.
    assert len(warned) == len(zelk_warned), [str(w.message) for w in warned]
    assert all(issubclass(w.category, (zelk.PatternWarning, zelk.NameWarning)) for w in warned)
    assert {w.filename for w in warned} == ({__file__} if warned else set())


@needs_program
@pytest.mark.filterwarnings("ignore::zelk.NameWarning")
@pytest.mark.filterwarnings("ignore::zelk.PatternWarning")
def test_passes_over_the_archive_it_replaces_as_zelk_does(work_dir):
    make_tree(work_dir / "tree")
    for _ in range(2):
        zelk.pack(work_dir / "tree" / "out.zelk", work_dir / "tree", ["sub/*"])
        zelk.pack(b"tree/all.zelk", b"tree")
    packed = (work_dir / "tree" / "all.zelk").read_bytes()
    run_zelk("tree", "all.zelk", [], [])
    assert (work_dir / "tree" / "all.zelk").read_bytes() == packed
    names = zelk.open(b"tree/all.zelk").names()
    assert "out.zelk" in names and "all.zelk" not in names


def test_warns_of_patterns_as_they_were_given(work_dir):
    make_tree(work_dir / "tree")
    with pytest.warns(zelk.PatternWarning) as warned:
        paths = zelk.pack("a.zelk", "tree", ["sub", "nothing*", b"sub/Level1.txt"], ["sub/nothing*"])
    assert paths == [os.path.join("tree", "sub", "Level1.txt")]
    assert [(w.message.pattern, str(w.message)) for w in warned] == [
        ("nothing*", "no file matches 'nothing*'"),
        ("sub/nothing*", "no file matches the exclusion 'sub/nothing*'"),
        ("sub", "'sub' is a directory, whose files are not selected; 'sub/*' selects them"),
    ]


def test_warns_of_names_stored_otherwise(work_dir):
    make_tree(work_dir / "tree")
    with pytest.warns(zelk.NameWarning) as recorded:
        zelk.pack("a.zelk", "tree", ["*", "sub/*.txt"])
    # The subdirectory that "*" passes over is a PatternWarning of its own.
    warned = [w for w in recorded if isinstance(w.message, zelk.NameWarning)]
    stored_long = LONG[:28].lower()
    assert [(w.message.names, w.message.stored) for w in warned] == [
        ((LONG,), stored_long),
        (("bell\x07.txt",), "bell\x07.txt"),
        (("Level1.txt", "Level1.txt"), "level1.txt"),
    ]
    assert "cut to 28 bytes" in str(warned[0].message)
    assert "will not extract" in str(warned[1].message)
    assert "a lookup finds only 'Level1.txt'" in str(warned[2].message)
    assert zelk.open("a.zelk").read("level1.txt") == TREE["Level1.txt"]


def test_unique_refuses_names_stored_alike_before_writing(work_dir):
    make_tree(work_dir / "tree")
    (work_dir / "a.zelk").write_bytes(b"an older archive")
    with pytest.warns(zelk.PatternWarning), pytest.raises(zelk.InvalidName) as raised:
        zelk.pack("a.zelk", "tree", ["nothing*", "Level1.txt", "sub/level1.TXT", "sub/Level1.txt"], unique=True)
    assert raised.value.kind == "name_taken" and "'level1.txt'" in str(raised.value)
    assert (work_dir / "a.zelk").read_bytes() == b"an older archive"


def make_dangling(top):
    os.symlink("nowhere", top / "sub" / "dangling")


def make_unreadable(top):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    os.chmod(top / "sub" / "skip.tmp", 0)


@pytest.mark.parametrize("make, pattern, os_error, number, path", [
    (make_dangling, "sub/*", FileNotFoundError, errno.ENOENT, "tree/sub/dangling"),
    (make_unreadable, "sub/*", PermissionError, errno.EACCES, "tree/sub/skip.tmp"),
    (lambda top: None, "no-such-directory/*", FileNotFoundError, errno.ENOENT, "tree/no-such-directory/*"),
])
@pytest.mark.parametrize("existing", [None, b"an older archive"])
def test_a_failure_leaves_no_archive_and_the_old_one_alone(work_dir, make, pattern, os_error, number, path,
                                                           existing):
    make_tree(work_dir / "tree")
    make(work_dir / "tree")
    if existing is not None:
        (work_dir / "a.zelk").write_bytes(existing)
    with pytest.raises(os_error) as raised:
        zelk.pack("a.zelk", "tree", ["Readme.md", pattern])
    assert isinstance(raised.value, zelk.Error)
    assert (raised.value.errno, raised.value.filename) == (number, path)
    assert sorted(os.listdir(".")) == (["tree"] if existing is None else ["a.zelk", "tree"])
    if existing is not None:
        assert (work_dir / "a.zelk").read_bytes() == existing


def test_an_output_that_cannot_be_made_is_an_os_error_naming_it(work_dir):
    make_tree(work_dir / "tree")
    with pytest.raises(FileNotFoundError) as raised:
        zelk.pack("no/such/a.zelk", "tree", ["sub/*.txt"])
    assert raised.value.filename == "no/such/a.zelk"
    assert os.listdir(".") == ["tree"]


@pytest.mark.parametrize("patterns, exclude", [("*.txt", ()), (["*"], "x")])
def test_one_pattern_as_a_string_is_refused(work_dir, patterns, exclude):
    with pytest.raises(TypeError):
        zelk.pack("a.zelk", ".", patterns, exclude)
    assert os.listdir(".") == []


@pytest.mark.parametrize("patterns, warned", [(("*",), 1), ((), 0)])
def test_packs_an_empty_selection_to_the_empty_archive(work_dir, patterns, warned):
    make_tree(work_dir / "tree")
    os.mkdir("tree/empty")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert zelk.pack("a.zelk", "tree/empty" if patterns else "tree", patterns) == []
    assert [w.category for w in caught] == [zelk.PatternWarning] * warned
    assert (work_dir / "a.zelk").read_bytes() == crafted_archive([])
