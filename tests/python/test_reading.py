# SPDX-License-Identifier: Zlib
import gc


import pytest
import zelk

from conftest import crafted_archive, run_python


FILES = [
    ("plain.txt", b"plain"),
    ("Mixed.Case", b"mixed"),
    ("empty", b""),
    ("exactly_twenty_eight_bytes_x", b"28"),
    ("a_name_longer_than_28_bytes_is_cut.txt", b"long"),
    ("caf\u00e9", b"utf-8"),
    (b"\xffraw", b"not utf-8"),
    ("bin", bytes(range(256)) * 40),
]


def stored(name):
    raw = name.encode("utf-8", "surrogateescape") if isinstance(name, str) else name
    return bytes(b + 32 if 0x41 <= b <= 0x5A else b for b in raw[:28]).decode("utf-8", "surrogateescape")


@pytest.fixture
def written(work_dir):
    with zelk.Writer("a.zelk") as writer:
        for name, data in FILES:
            writer.add_bytes(name, data)
    return work_dir / "a.zelk"


@pytest.mark.parametrize("opening", ["path", "bytes"])
def test_round_trips_names_and_bytes(written, opening):
    archive = zelk.open(str(written)) if opening == "path" else zelk.open_bytes(written.read_bytes())
    with archive:
        assert archive.names() == sorted((stored(n) for n, _ in FILES),
                                         key=lambda s: s.encode("utf-8", "surrogateescape"))
        assert len(archive) == len(FILES)
        for name, data in FILES:
            assert archive.read(name) == data
        # The entries tile the data area in the order the files were added.
        by_offset = sorted(archive.entries(), key=lambda e: e.offset)
        assert [e.name for e in by_offset] == [stored(n) for n, _ in FILES]
        assert [e.size for e in by_offset] == [len(d) for _, d in FILES]
        assert by_offset[0].offset == 12
        assert [archive.read(e) for e in archive] == [archive.read(e.name) for e in archive.entries()]


@pytest.mark.parametrize("asked, found", [
    ("PLAIN.TXT", "plain.txt"),
    ("Plain.Txt", "plain.txt"),
    (b"MIXED.case", "mixed.case"),
    ("A_NAME_LONGER_THAN_28_BYTES_whatever follows", "a_name_longer_than_28_bytes_"),
    ("CAF\u00e9", "caf\u00e9"),
    (b"\xffRAW", b"\xffraw".decode("utf-8", "surrogateescape")),
])
def test_finds_names_whatever_their_ascii_case(written, asked, found):
    with zelk.open(written) as archive:
        assert asked in archive
        assert archive.read(asked) == archive.read(found)
        assert archive.open(asked).name == found


@pytest.mark.parametrize("asked", ["CAF\u00c9", "plain", "plain.txt ", "", b"\xfeRAW"])
def test_folds_no_letter_beyond_ascii_and_finds_no_near_miss(written, asked):
    with zelk.open(written) as archive:
        assert asked not in archive
        with pytest.raises(KeyError):
            archive.read(asked)


def test_reads_the_first_of_a_repeated_name_and_each_entry_as_itself(work_dir):
    data = crafted_archive([("same", b"first"), ("same", b"second"), ("other", b"x")])
    with zelk.open_bytes(data) as archive:
        assert archive.read("SAME") == b"first"
        assert [archive.read(e) for e in archive if e.name == "same"] == [b"first", b"second"]
        assert archive.warnings == ["warning: the name 'same' occurs more than once"]


def test_takes_no_entry_of_another_archive(work_dir):
    one = zelk.open_bytes(crafted_archive([("a", b"1")]))
    other = zelk.open_bytes(crafted_archive([("a", b"1")]))
    entry = one.entries()[0]
    assert entry in one.entries() and entry not in other.entries()
    with pytest.raises(KeyError):
        other.read(entry)


def test_keeps_the_bytes_it_was_opened_from_alive_and_unresized(work_dir):
    data = bytearray(crafted_archive([("a", b"held")]))
    archive = zelk.open_bytes(data)
    with pytest.raises(BufferError):
        data.extend(b"more")
    del data
    gc.collect()
    assert archive.read("a") == b"held"


def test_refuses_use_once_closed_but_streams_and_entries_go_on(written):
    archive = zelk.open(written)
    stream = archive.open("plain.txt")
    archive.close()
    assert archive.closed
    for use in (lambda: archive.read("plain.txt"), archive.names, lambda: len(archive)):
        with pytest.raises(ValueError):
            use()
    assert stream.read() == b"plain"


@pytest.mark.parametrize("name", [1, None, 2.5])
def test_takes_names_as_str_or_bytes_only(written, name):
    with zelk.open(written) as archive:
        with pytest.raises(TypeError):
            archive.read(name)


@pytest.mark.parametrize("faulthandler", [False, True])
def test_an_archive_truncated_while_open_fails_its_reads_and_goes_on(work_dir, faulthandler):
    # Read through a mapping, the lost pages must not end the process.
    script = f"""
import faulthandler, os, zelk
if {faulthandler}:
    faulthandler.enable()
with zelk.Writer("a.zelk") as writer:
    writer.add_bytes("a", b"kept")
    writer.add_bytes("b", bytes(100_000))
archive = zelk.open("a.zelk")
os.truncate("a.zelk", 8192)
for name in ("b", "b", "a"):
    try:
        print(len(archive.read(name)))
    except zelk.Error as error:
        print(error.kind)
"""
    run = run_python(script)
    assert (run.returncode, run.stdout) == (0, "truncated\ntruncated\n4\n"), run.stderr
