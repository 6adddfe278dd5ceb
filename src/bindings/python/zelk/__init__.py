# SPDX-License-Identifier: Zlib
"""Reads, streams, extracts and writes zelk archives.

A zelk archive is a 12-byte header, the files' bytes back to back and a
directory of 36-byte entries sorted by name (see docs/FORMAT.md).  The work
is done by the C++ library; this package gives it the shape of tarfile and
zipfile:

    with zelk.open("assets.zelk") as archive:
        data = archive.read("Level1.txt")

zelk.pack() packs the files of a directory as the zelk program does.

An archive object may be shared between threads, and its reads release the
GIL; a stream from Archive.open() and a Writer belong to one thread at a
time (a Writer takes concurrent calls one after another).
"""

import io
import os
import sys
import warnings

try:
    from . import _zelk
except ImportError as error:
    # A module built for another interpreter (CMake's default is Debian's
    # /usr/bin/python3) is no module to this one: say so, and how to build.
    _built = sorted(name for name in os.listdir(os.path.dirname(__file__)) if name.startswith("_zelk."))
    raise ImportError(f"zelk: no compiled module that {sys.executable} (Python {sys.version.split()[0]}) can "
                      f"load here, only {_built or 'none'}; build one for it with pip install "
                      f"--no-build-isolation, or CMake's -DPython3_EXECUTABLE={sys.executable}") from error
from ._zelk import Archive, Entry, Writer, __version__, open, open_bytes

__all__ = [
    "Archive",
    "DamagedArchive",
    "Entry",
    "EntryFile",
    "Error",
    "InvalidName",
    "LimitExceeded",
    "NameWarning",
    "PatternWarning",
    "Writer",
    "open",
    "open_bytes",
    "pack",
]


class Error(Exception):
    """What the library or the system refused.

    `kind` is the library's fault kind as a lower-case string ("damaged",
    "cannot_open", ...); `errno` is the system's error number where the
    system refused, and None elsewhere.  Such errors are also instances of
    the matching OSError subclass (FileNotFoundError, PermissionError, ...),
    with `filename` set.
    """

    kind: str

    def __init__(self, message, kind="unknown", errno=None, filename=None):
        super().__init__(message)
        self.kind = kind
        self.errno = errno
        self.filename = filename


class DamagedArchive(Error):
    """Not an archive, or one that is incomplete, truncated or damaged."""


class InvalidName(Error):
    """A name that cannot be stored, or that extraction refuses here."""


class LimitExceeded(Error):
    """More than the format holds: 10,000 entries, or 4 GiB of data."""


class NameWarning(UserWarning):
    """A name stored otherwise than given: stored alike with another, cut to
    28 bytes, or one that unzelk would not extract on this system.

    `names` are the names concerned, as given; `stored` is what the archive
    stores for them.
    """

    def __init__(self, message, names=(), stored=None):
        super().__init__(message)
        self.names = tuple(names)
        self.stored = stored


class PatternWarning(UserWarning):
    """A pattern of zelk.pack that selected no file, one that names a
    directory, an exclusion that passed over no file, or the subdirectories
    that a wildcard passed over; `pattern` is as given (for subdirectories,
    the first of them as listed)."""

    def __init__(self, message, pattern=None):
        super().__init__(message)
        self.pattern = pattern


_class_of_kind = {
    "not_an_archive": DamagedArchive,
    "incomplete": DamagedArchive,
    "truncated": DamagedArchive,
    "damaged": DamagedArchive,
    "invalid_name": InvalidName,
    "name_taken": InvalidName,
    "too_many_entries": LimitExceeded,
    "too_large": LimitExceeded,
}

# One class for each pair of a zelk class and an OSError subclass, made the
# first time it is raised.
_system_classes = {}


def _system_class(base, os_class):
    made = _system_classes.get((base, os_class))
    if made is None:

        def __init__(self, message, kind, errno, filename):
            os_class.__init__(self, errno, os.strerror(errno), *([] if filename is None else [filename]))
            self.kind = kind
            self.message = message

        made = type(os_class.__name__, (base, os_class), {"__init__": __init__, "__module__": __name__})
        _system_classes[(base, os_class)] = made
    return made


def _make_error(kind, message, errno, filename, reading=False):
    base = _class_of_kind.get(kind, Error)
    # An archive that claims more than any archive holds is damaged, not a
    # limit that the caller met.
    if reading and base is LimitExceeded:
        base = DamagedArchive
    if errno is None:
        return base(message, kind, None, filename)
    # OSError picks the subclass that Python itself raises for the number.
    os_class = type(OSError(errno, ""))
    return _system_class(base, os_class)(message, kind, errno, filename)


class EntryFile(io.RawIOBase):
    """One entry's bytes as a read-only, seekable binary file.

    It reads ranges of the archive as they are asked for and never holds the
    whole entry.  Archive.open() gives it wrapped in an io.BufferedReader.
    """

    def __init__(self, stream):
        super().__init__()
        self._stream = stream
        self.name = stream.name

    def readable(self):
        return True

    def seekable(self):
        return True

    def _opened(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        return self._stream

    def readinto(self, buffer):
        return self._opened().readinto(buffer)

    def seek(self, offset, whence=io.SEEK_SET):
        return self._opened().seek(offset, whence)

    def tell(self):
        return self._opened().tell()

    @property
    def size(self):
        """The entry's length in bytes."""
        return self._opened().size

    def close(self):
        super().close()
        self._stream = None


def _entry_file(stream):
    return io.BufferedReader(EntryFile(stream))


def _stored_alike(names, stored):
    listed = ", ".join(repr(name) for name in names)
    return NameWarning(f"{listed} are stored under one name, {stored!r}; a lookup finds only {names[0]!r}",
                       names, stored)


def _warn_stored_alike(names, stored):
    # The Writer's method calling this has no frame: level 2 is its caller.
    warnings.warn(_stored_alike(names, stored), stacklevel=2)


def _joined(directory, pattern, only_with_a_directory_part=False):
    """`pattern` as listed from the current directory: below `directory`,
    unless it is absolute or empty (which zelk would list as it is)."""
    pattern = os.fsencode(pattern)
    if not pattern or pattern.startswith(b"/") or (only_with_a_directory_part and b"/" not in pattern):
        return pattern
    return os.path.join(directory, pattern)


def _name_warning(kind, name, stored, detail):
    if kind == "cut":
        where = ", in the middle of a character" if detail else ""
        return NameWarning(f"{name!r} is stored as {stored!r}, cut to 28 bytes{where}", (name,), stored)
    return NameWarning(f"unzelk on this system will not extract {name!r}: {detail}", (name,), stored)


def _pattern_warning(kind, pattern):
    shown = os.fsdecode(pattern)
    if kind == "unmatched":
        return PatternWarning(f"no file matches {shown!r}", pattern)
    if kind == "unused_exclusion":
        return PatternWarning(f"no file matches the exclusion {shown!r}", pattern)
    directory = shown.rstrip("/") or "/"
    return PatternWarning(f"{shown!r} is a directory, whose files are not selected; "
                          f"{os.path.join(directory, '*')!r} selects them", pattern)


def _passed_over_warning(directories):
    """One warning for the subdirectories that a wildcard passed over, naming
    up to three, as zelk words it."""
    shown = [os.fsdecode(d) for d in directories]
    named = ", ".join(repr(d) for d in shown[:3])
    if len(shown) > 3:
        named += f" and {len(shown) - 3} more"
    first = shown[0].rstrip("/") or "/"
    selects = "its files" if len(shown) == 1 else "the files of one"
    count = "1 subdirectory" if len(shown) == 1 else f"{len(shown)} subdirectories"
    return PatternWarning(f"{count} passed over: {named}; {os.path.join(first, '*')!r} selects {selects}",
                          directories[0])


def pack(output, directory=".", patterns=("*",), exclude=(), *, unique=False):
    """Packs the files of `directory` that `patterns` select into the archive
    `output`, as zelk run in `directory` with these patterns and `-x` for
    each of `exclude` packs them, to the same bytes; gives the paths of the
    files packed, in the order added.

    Patterns and exclusions are relative to `directory` (an exclusion
    without a directory part, to any); `output` is relative to the current
    directory, as any path is; no pattern selects nothing, where zelk
    would take its default.  What zelk warns of is a PatternWarning or a
    NameWarning.  Everything is listed and checked before a byte is written
    (an unreadable file, a directory that cannot be searched, the format's
    limits, and with `unique` a stored name taken twice, as InvalidName kind
    "name_taken"), and the archive takes its name only once complete.
    """
    for given in (patterns, exclude):
        if isinstance(given, (str, bytes, os.PathLike)):
            raise TypeError("patterns and exclude are sequences of patterns, not one")
    root = os.fsencode(directory)
    listed = [_joined(root, p) for p in patterns]
    excluded = [_joined(root, x, True) for x in exclude]
    plan = _zelk._PackPlan(output, listed, excluded)
    given = {"unmatched": list(patterns), "directory": list(patterns), "unused_exclusion": list(exclude)}
    passed_over = plan.passed_over_directories()
    for kind, index in plan.pattern_warnings():
        # In zelk's order: the subdirectories come before the directories named.
        if kind == "directory" and passed_over:
            warnings.warn(_passed_over_warning(passed_over), stacklevel=2)
            passed_over = []
        warnings.warn(_pattern_warning(kind, given[kind][index]), stacklevel=2)
    if passed_over:
        warnings.warn(_passed_over_warning(passed_over), stacklevel=2)
    if unique and (repeated := plan.repeated_name()) is not None:
        later, earlier, stored = repeated
        raise InvalidName(f"{later!r} is stored under the same name as {earlier!r}, {stored!r}", "name_taken")
    for kind, *rest in plan.name_warnings():
        warning = _stored_alike(*rest) if kind == "stored_alike" else _name_warning(kind, *rest)
        warnings.warn(warning, stacklevel=2)
    plan.write()
    return [os.fsdecode(path) for path in plan.paths()]


_zelk._make_error = _make_error
_zelk._entry_file = _entry_file
_zelk._warn_stored_alike = _warn_stored_alike
for _public in (Archive, Entry, Writer):
    _public.__module__ = __name__
del _public
