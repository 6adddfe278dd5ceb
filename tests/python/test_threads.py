# SPDX-License-Identifier: Zlib
import concurrent.futures
import io
import os

import pytest
import zelk

from conftest import tree_of

FILES = {f"file{i:04d}.bin": os.urandom(1024 + i * 37 % 7168) for i in range(400)}


def test_reads_from_several_threads_give_every_entry_whole(work_dir):
    with zelk.Writer("a.zelk") as writer:
        for name, data in FILES.items():
            writer.add_bytes(name, data)
    names = sorted(FILES)
    with zelk.open("a.zelk") as archive:
        def read_all(start):
            order = names[start:] + names[:start]
            return {name: archive.read(name) for name in order}

        def stream_all(start):
            got = {}
            for name in names[start::8]:
                with archive.open(name) as stream:
                    stream.seek(-100, io.SEEK_END)
                    tail = stream.read()
                    stream.seek(0)
                    got[name] = stream.read(len(FILES[name]) - 100) + tail
            return got

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            reads = [pool.submit(read_all, start * 50) for start in range(8)]
            streams = [pool.submit(stream_all, start) for start in range(8)]
            for done in reads:
                assert done.result(timeout=60) == FILES
            merged = {}
            for done in streams:
                merged.update(done.result(timeout=60))
            assert merged == FILES


def test_writes_from_several_threads_are_taken_one_at_a_time(work_dir):
    with zelk.Writer("a.zelk") as writer:
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            for done in [pool.submit(writer.add_bytes, name, data) for name, data in FILES.items()]:
                done.result(timeout=60)
    with zelk.open("a.zelk") as archive:
        assert {name: archive.read(name) for name in archive.names()} == FILES


def test_unique_takes_each_stored_name_once_whichever_thread_adds_it(work_dir):
    # Each name in eight spellings, from as many threads at once.
    spellings = [[("".join(c.upper() if k >> j & 1 else c for j, c in enumerate(f"n{i:03d}")), k)
                  for k in range(8)] for i in range(100)]

    def add(name, data):
        try:
            writer.add_bytes(name, bytes([data]))
            return True
        except zelk.InvalidName as error:
            assert error.kind == "name_taken"
            return False

    with zelk.Writer("a.zelk", unique=True) as writer:
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            added = [[pool.submit(add, name, k) for name, k in names] for names in spellings]
            assert [sum(done.result(timeout=60) for done in names) for names in added] == [1] * 100
    with zelk.open("a.zelk") as archive:
        assert archive.names() == [f"n{i:03d}" for i in range(100)]


# Extraction writes ahead on unzelk's threads, as many as it would take
# (None) or as many as ZELK_THREADS forces; what comes out, and where a
# file in the way stops the run, is what one thread makes.
LARGE = {f"large{i}.bin": os.urandom(1_500_000 + i) for i in range(3)}


@pytest.mark.parametrize("in_the_way", [None, "file0300.bin"])
def test_extractall_on_threads_makes_what_one_thread_makes(work_dir, monkeypatch, in_the_way):
    everything = {**FILES, **LARGE}
    with zelk.Writer("a.zelk") as writer:
        for name, data in everything.items():
            writer.add_bytes(name, data)
    made = {}
    for threads in ("1", "8", None):
        if threads:
            monkeypatch.setenv("ZELK_THREADS", threads)
        else:
            monkeypatch.delenv("ZELK_THREADS", raising=False)
        out = f"out{threads}"
        if in_the_way:
            os.makedirs(os.path.join(out, in_the_way))
        with zelk.open("a.zelk") as archive:
            if in_the_way:
                with pytest.raises(FileExistsError):
                    archive.extractall(out)
            else:
                archive.extractall(out)
        made[threads] = tree_of(out)
    if in_the_way:
        expected = {name: data for name, data in everything.items() if name < in_the_way}
        expected[in_the_way] = None
    else:
        expected = everything
    assert made["1"] == expected
    assert made["8"] == expected
    assert made[None] == expected
