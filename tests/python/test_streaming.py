# SPDX-License-Identifier: Zlib
import io

import pytest
import zelk

from conftest import crafted_archive

BODY = bytes((i * 7 + i // 251) % 256 for i in range(200_000))


@pytest.fixture
def archive(work_dir):
    with zelk.open_bytes(crafted_archive([("head", b"h" * 5), ("body", BODY), ("lines", b"one\ntwo\nthree")])) as opened:
        yield opened


@pytest.mark.parametrize("offset, whence, count, start", [
    (0, io.SEEK_SET, 10, 0),
    (123_456, io.SEEK_SET, 1000, 123_456),
    (-10, io.SEEK_END, 100, len(BODY) - 10),
    (0, io.SEEK_END, 5, len(BODY)),
    (len(BODY) + 50, io.SEEK_SET, 5, len(BODY) + 50),
    (70_000, io.SEEK_CUR, 65_536 * 2, 70_000),
])
def test_seeks_and_reads_parts(archive, offset, whence, count, start):
    with archive.open("BODY") as stream:
        assert stream.readable() and stream.seekable() and not stream.writable()
        assert stream.seek(offset, whence) == start
        assert stream.read(count) == BODY[start:start + count]
        assert stream.tell() == min(start + count, max(start, len(BODY)))


def test_reads_in_small_parts_back_and_forth(archive):
    stream = archive.open("body")
    pieces = []
    while piece := stream.read(4093):
        pieces.append(piece)
    assert b"".join(pieces) == BODY
    stream.seek(-4096, io.SEEK_CUR)
    assert stream.read() == BODY[-4096:]
    stream.seek(1)
    buffer = bytearray(7)
    assert stream.readinto(buffer) == 7 and bytes(buffer) == BODY[1:8]


def test_raw_stream_reads_exactly_the_ranges_asked_for(archive):
    stream = archive.open("body")
    raw = stream.raw
    assert isinstance(raw, io.RawIOBase) and raw.size == len(BODY)
    buffer = bytearray(100)
    raw.seek(len(BODY) - 30)
    assert raw.readinto(buffer) == 30 and bytes(buffer[:30]) == BODY[-30:]
    assert raw.readinto(buffer) == 0


def test_reads_lines_and_the_rest(archive):
    with archive.open("lines") as stream:
        assert stream.readline() == b"one\n"
        assert list(stream) == [b"two\n", b"three"]
    assert io.TextIOWrapper(archive.open("lines"), encoding="ascii").read().split() == ["one", "two", "three"]


@pytest.mark.parametrize("offset, whence", [(-1, io.SEEK_SET), (-6, io.SEEK_END), (0, 3), (2**63 - 1, io.SEEK_END)])
@pytest.mark.parametrize("layer", ["buffered", "raw"])
def test_refuses_seeks_before_the_start_and_unknown_origins(archive, offset, whence, layer):
    buffered = archive.open("head")
    stream = buffered if layer == "buffered" else buffered.raw
    with pytest.raises(ValueError):
        stream.seek(offset, whence)
    assert stream.tell() == 0


def test_refuses_reads_once_closed(archive):
    stream = archive.open("head")
    stream.close()
    with pytest.raises(ValueError):
        stream.read()
