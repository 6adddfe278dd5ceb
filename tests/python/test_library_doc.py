# SPDX-License-Identifier: Zlib
"""The Python examples of docs/LIBRARY.md, taken from the document itself
and run as a reader would run them, so that it cannot show code that fails
or prints something else."""

import os
import pathlib
import re
import shlex
import subprocess
import sys

import pytest
import zelk

from conftest import run_python

DOCUMENT = pathlib.Path(__file__).resolve().parents[2] / "docs" / "LIBRARY.md"
EXAMPLE = re.compile(r"<!-- python example: (\w+) -->\n```python\n(.*?)\n```\n(?:\n```text\n(.*?)```\n)?", re.S)
EXAMPLES = {name: (code, output or "") for name, code, output in EXAMPLE.findall(DOCUMENT.read_text())}


def test_the_document_has_an_example_of_each_use():
    assert sorted(EXAMPLES) == ["extracting", "packing", "reading", "streaming", "writing"]


def run_example(name):
    code, output = EXAMPLES[name]
    run = run_python(code)
    assert run.returncode == 0, run.stderr
    assert run.stdout == output


@pytest.mark.parametrize("name", sorted(EXAMPLES))
def test_runs_as_the_document_says(work_dir, name):
    (work_dir / "levels").mkdir()
    (work_dir / "levels/Level1.txt").write_text("The first level.\n")
    (work_dir / "levels/Level2.txt").write_text("The second level.\n")
    if name != "writing":
        run_example("writing")
    run_example(name)


SESSION = re.compile(r"### From the command line\n.*?\n\n((?:    [^\n]*\n)+)", re.S)


def test_the_command_line_session_runs_as_shown(work_dir):
    """Each `$ python3 -m zelk ...` line of the document, run in the examples'
    directory, prints the lines shown under it."""
    (work_dir / "levels").mkdir()
    (work_dir / "levels/Level1.txt").write_text("The first level.\n")
    (work_dir / "levels/Level2.txt").write_text("The second level.\n")
    shown = [line[4:] for line in SESSION.search(DOCUMENT.read_text()).group(1).splitlines()]
    commands = [i for i, line in enumerate(shown) if line.startswith("$ ")]
    assert len(commands) >= 3
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(zelk.__file__))))
    for start, end in zip(commands, commands[1:] + [len(shown)]):
        arguments = shlex.split(shown[start][2:])
        assert arguments[:3] == ["python3", "-m", "zelk"]
        run = subprocess.run([sys.executable, *arguments[1:]], capture_output=True, text=True, timeout=60,
                             env=environment)
        assert (run.returncode, run.stderr) == (0, ""), shown[start]
        assert run.stdout.splitlines() == shown[start + 1:end], shown[start]
