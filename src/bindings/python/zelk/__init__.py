"""Reads, streams, extracts and writes zelk archives.

A zelk archive is a 12-byte header, the files' bytes back to back and a
directory of 36-byte entries sorted by name (see docs/FORMAT.md).  The work
is done by the C++ library; this package gives it the shape of tarfile and
zipfile:

    with zelk.open("assets.zelk") as archive:
        data = archive.read("Level1.txt")

An archive object may be shared between threads, and its reads release the
GIL; a stream from Archive.open() and a Writer belong to one thread at a
time (a Writer takes concurrent calls one after another).
"""

import io
import os

from . import _zelk
from ._zelk import Archive, Entry, Writer, open, open_bytes

__all__ = [
    "Archive",
    "DamagedArchive",
    "Entry",
    "EntryFile",
    "Error",
    "InvalidName",
    "LimitExceeded",
    "Writer",
    "open",
    "open_bytes",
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


_class_of_kind = {
    "not_an_archive": DamagedArchive,
    "incomplete": DamagedArchive,
    "truncated": DamagedArchive,
    "damaged": DamagedArchive,
    "invalid_name": InvalidName,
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


_zelk._make_error = _make_error
_zelk._entry_file = _entry_file
for _public in (Archive, Entry, Writer):
    _public.__module__ = __name__
del _public
