# SPDX-License-Identifier: Zlib
"""Interleaved timing with hyperfine, for the scripts beside bench/run that
compare a few commands on a shared, noisy machine.  Each round times every
command for a few runs, in an order turned by one each round, so that a
machine whose speed drifts favours none of them; a ratio is that of the
medians over all rounds, and its range runs over the ratios of run i of one
command to run i of the other within a round."""

import json
import random
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path



def make_small_files(directory, count, seed=2):
    """Files of 1-8 KiB as bench/run's small10, sizes and contents from a fixed seed."""
    directory.mkdir(parents=True)
    rng = random.Random(seed)
    digits = len(str(count - 1))
    for i in range(count):
        (directory / f"f{i:0{digits}d}.bin").write_bytes(rng.randbytes(rng.randint(1024, 8192)))

def interleaved(commands, rounds, runs, cwd, prepare="true", warmup=1, hyperfine_options=()):
    """commands: {name: shell command}.  Returns {name: [[seconds of each run] for each round]}."""
    names = list(commands)
    times = {name: [] for name in names}
    for turn in range(rounds):
        order = names[turn % len(names):] + names[:turn % len(names)]
        with tempfile.NamedTemporaryFile(suffix=".json") as exported:
            argv = ["hyperfine", "--style", "basic", "--warmup", str(warmup if turn == 0 else 0),
                    "--runs", str(runs), "--prepare", prepare, "--export-json", exported.name,
                    *hyperfine_options]
            for name in order:
                argv += ["--command-name", name, commands[name]]
            subprocess.run(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=sys.stderr, check=True)
            results = json.loads(Path(exported.name).read_text())["results"]
        for r in results:
            times[r["command"]].append(r["times"])
        print(f"  round {turn + 1}/{rounds}: " + ", ".join(
            f"{r['command']} {statistics.median(r['times']) * 1000:.1f} ms" for r in results),
            file=sys.stderr, flush=True)
    return times


def ratio(times, subject, peer):
    """(median over median, lowest and highest ratio of run i to run i within a round)"""
    mine = [t for per_round in times[subject] for t in per_round]
    theirs = [t for per_round in times[peer] for t in per_round]
    pairs = [a / b for ra, rb in zip(times[subject], times[peer]) for a, b in zip(ra, rb)]
    return statistics.median(mine) / statistics.median(theirs), min(pairs), max(pairs)


def median_ms(times, name):
    return statistics.median(t for per_round in times[name] for t in per_round) * 1000
