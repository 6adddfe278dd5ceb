# SPDX-License-Identifier: Zlib
"""python -m zelk: lists, tests, extracts and creates zelk archives from the
command line, as `python -m zipfile` does zip files, with the messages and
exit statuses of unzelk and zelk: status 1 and one line on standard error
for a failure, or for a bad command line."""

import argparse
import os
import sys
import warnings

import zelk

from . import _zelk

PROGRAM = f"{os.path.basename(sys.executable) or 'python3'} -m zelk"


class _Parser(argparse.ArgumentParser):
    # A bad command line is a failure like any other: status 1, not 2.
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(1, f"{self.prog}: error: {message}\n")


def _parser():
    parser = _Parser(prog=PROGRAM, description="Lists, tests, extracts and creates zelk archives.",
                     epilog="Names are shown as stored; on a terminal, control characters and backslashes "
                            "as \\xNN. -c packs as zelk run in the current directory does, to the same bytes.")
    parser.add_argument("--version", action="version", version=f"zelk {zelk.__version__}")
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("-l", "--list", metavar="ARCHIVE", help="list the entries: size, offset and name")
    mode.add_argument("-t", "--test", metavar="ARCHIVE", help='check the archive whole: "ok", or what is wrong')
    mode.add_argument("-e", "--extract", nargs=2, metavar=("ARCHIVE", "DIR"),
                      help="extract every entry into DIR, made if need be, by unzelk's rules")
    mode.add_argument("-c", "--create", nargs="+", metavar=("ARCHIVE", "PATTERN"),
                      help="pack the files that the patterns select (every file without one), as zelk does")
    return parser


def _shown(text, stream=sys.stdout):
    """`text` (a name or a path) as bytes for `stream`: as it is to a pipe or
    a file; on a terminal with what could drive it escaped, as the programs
    show names."""
    raw = text.encode("utf-8", "surrogateescape")
    return _zelk._printable_name(raw) if stream.isatty() else raw


def _say(line):
    sys.stdout.buffer.write(line + b"\n")


def _complain(message):
    """One line on standard error; bytes are names already shown for it."""
    if isinstance(message, str):
        message = message.encode("utf-8", "surrogateescape")
    sys.stderr.flush()
    sys.stderr.buffer.write(PROGRAM.encode() + b": " + message + b"\n")
    sys.stderr.buffer.flush()


def _list(path):
    with zelk.open(path) as archive:
        _say(b"%10s %10s  %s" % (b"size", b"offset", b"name"))
        for entry in archive:
            _say(b"%10d %10d  %s" % (entry.size, entry.offset, _shown(entry.name)))
        count = len(archive)
        total = sum(entry.size for entry in archive)
        _say(b"%10d %10s  %d %s" % (total, b"", count, b"entry" if count == 1 else b"entries"))
    return 0


def _test(path):
    with zelk.open(path) as archive:
        shown_path = _shown(path, sys.stderr)
        for warning in archive.warnings:
            _complain(shown_path + b": " + warning.encode())
        for name in archive.names():
            refusal = _zelk._extraction_refusal(name)
            if refusal is not None:
                _complain(b"%s: warning: entry '%s' cannot be extracted here: %s"
                          % (shown_path, _shown(name, sys.stderr), refusal.encode()))
    _say(_shown(path) + b": ok")
    return 0


def _extract(path, directory):
    with zelk.open(path) as archive:
        # Each name comes out once, from its first entry; a repeated name
        # fails the run once the others are out, as unzelk's does.
        names = list(dict.fromkeys(archive.names()))
        repeated = None
        try:
            archive.extractall(directory)
        except zelk.Error as error:
            if error.kind != "duplicate_name":
                raise
            repeated = error
    for name in names:
        _say(b"extracting '%s'" % _shown(os.path.join(directory, name)))
    if repeated is None:
        return 0
    sys.stdout.flush()
    _complain(str(repeated))
    return 1


def _create(path, patterns):
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        try:
            packed = zelk.pack(path, ".", patterns or ["*"])
        finally:
            for warning in warned:
                _complain(f"warning: {warning.message}")
    for packed_path in packed:
        _say(b"adding '%s'" % _shown(os.path.basename(packed_path)))
    return 0


def main(arguments=None):
    """Runs the command line `arguments` (sys.argv's by default) and gives
    the exit status."""
    asked = _parser().parse_args(arguments)
    try:
        if asked.list is not None:
            status = _list(asked.list)
        elif asked.test is not None:
            status = _test(asked.test)
        elif asked.extract is not None:
            status = _extract(*asked.extract)
        else:
            status = _create(asked.create[0], asked.create[1:])
        sys.stdout.flush()
    except zelk.Error as error:
        # Those that are OSErrors too keep the library's message apart, and
        # it may leave the file to the filename.
        message = getattr(error, "message", None) or str(error)
        if error.filename is not None and not message.startswith(f"{os.fsdecode(error.filename)}: "):
            message = f"{os.fsdecode(error.filename)}: {message}"
        _complain(message)
        return 1
    except OSError as error:
        if error.filename is None:
            # Standard output itself failed (a closed pipe, a full disk);
            # what it still holds must not fail again at exit.
            _complain(f"error writing standard output: {error.strerror}")
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        else:
            _complain(f"{error.filename}: {error.strerror}")
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
