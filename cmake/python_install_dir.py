# SPDX-License-Identifier: Zlib
"""Prints where this interpreter's own packages of compiled modules go below
an installation prefix: Debian's interpreter reads lib/python3/dist-packages
(the system's scheme, not the /usr/local one pip uses), any other, a venv's
included, the directory of its default scheme (lib/python3.11/site-packages)."""

import os
import sys
import sysconfig

if sys.prefix == sys.base_prefix and "deb_system" in sysconfig.get_scheme_names():
    scheme = "deb_system"
elif hasattr(sysconfig, "get_default_scheme"):
    scheme = sysconfig.get_default_scheme()
else:
    scheme = sysconfig._get_default_scheme()
# A stand-in prefix, taken off again.
prefix = os.path.abspath(os.path.join(os.sep, "prefix"))
print(os.path.relpath(sysconfig.get_path("platlib", scheme, {"base": prefix, "platbase": prefix}), prefix))
