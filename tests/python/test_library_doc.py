# SPDX-License-Identifier: Zlib
"""The Python examples of docs/LIBRARY.md, taken from the document itself
and run as a reader would run them, so that it cannot show code that fails
or prints something else."""

import pathlib
import re

import pytest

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
