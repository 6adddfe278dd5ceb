# SPDX-License-Identifier: Zlib
"""The Python package's build for setuptools: the compiled module comes from
the project's own CMake, configured for the interpreter that runs this file
(whatever python3 comes first on PATH) and copied in beside the package's
Python files.  The version is the project's, from CMakeLists.txt."""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

from setuptools import Command, Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The VERSION of CMakeLists.txt's project() call, over however many lines."""
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as lists:
        call = re.search(r"^\s*project\s*\(([^)]*)\)", lists.read(), re.M | re.I)
    found = call and re.search(r"\bVERSION\s+(\d+(?:\.\d+)*)", call.group(1))
    if not found:
        raise RuntimeError("CMakeLists.txt: no VERSION in the project() call")
    return found.group(1)


def build_jobs():
    """The processors this process may run on, at most 8; CMake's own
    CMAKE_BUILD_PARALLEL_LEVEL, when set, says otherwise."""
    if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL"):
        return []
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count() or 1
    return ["--parallel", str(min(usable, 8))]


class cmake_build_ext(build_ext):
    """Builds zelk._zelk with CMake in the build's temporary directory, kept
    between runs so that a second build of the same tree is quick."""

    def run(self):
        for extension in self.extensions:
            self.build_with_cmake(extension)

    def build_with_cmake(self, extension):
        build_dir = os.path.join(os.path.abspath(self.build_temp), "cmake")
        configure = ["cmake", "-S", SOURCE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DZELK_BUILD_TESTS=OFF", "-DZELK_PYTHON=ON", "-DZELK_FUSE=OFF", "-DZELK_PHYSFS=OFF",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        # A generator is chosen once, when the build directory is made.
        if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")) and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build_dir, "--target", "zelk_python", *build_jobs()], check=True)
        built_dir = os.path.join(build_dir, "python", "zelk")
        built = [name for name in os.listdir(built_dir) if name.startswith("_zelk.") and name.endswith(".so")]
        if len(built) != 1:
            raise RuntimeError(f"{built_dir}: expected one compiled module, found {built}")
        target = self.get_ext_fullpath(extension.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built_dir, built[0]), target)


def wheel_tag():
    """This interpreter's tag for a wheel holding a compiled module:
    cp311-cp311-linux_x86_64, say."""
    interpreter = {"cpython": "cp", "pypy": "pp"}.get(sys.implementation.name, sys.implementation.name)
    version = f"{sys.version_info[0]}{sys.version_info[1]}"
    soabi = sysconfig.get_config_var("SOABI") or ""
    parts = soabi.split("-")
    abi = f"{interpreter}{parts[1]}" if len(parts) > 1 and parts[0] == "cpython" else re.sub(r"\W", "_", soabi)
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{interpreter}{version}-{abi or 'none'}-{platform}"


class plain_bdist_wheel(Command):
    """bdist_wheel where neither setuptools (before 70.1) nor an installed
    wheel package has one, as in a fresh venv of Debian 12's Python: the
    build's files and the metadata, zipped with their RECORD.  The dist_info
    command (pip's first step) calls egg2dist too."""

    description = "build a wheel of the package and its compiled module"
    user_options = [("dist-dir=", "d", "the directory to put the wheel in")]

    def initialize_options(self):
        self.dist_dir = None

    def finalize_options(self):
        self.dist_dir = self.dist_dir or "dist"

    def egg2dist(self, egg_info_dir, dist_info_dir):
        left_out = {"PKG-INFO", "requires.txt", "SOURCES.txt", "not-zip-safe", "dependency_links.txt"}
        shutil.rmtree(dist_info_dir, ignore_errors=True)
        shutil.copytree(egg_info_dir, dist_info_dir, ignore=lambda _, names: left_out.intersection(names))
        shutil.copyfile(os.path.join(egg_info_dir, "PKG-INFO"), os.path.join(dist_info_dir, "METADATA"))
        for licence in self.distribution.metadata.license_files or []:
            shutil.copyfile(licence, os.path.join(dist_info_dir, os.path.basename(licence)))

    def run(self):
        self.run_command("build")
        self.run_command("egg_info")
        built = self.get_finalized_command("build").build_platlib
        egg_info = self.get_finalized_command("egg_info").egg_info
        name = re.sub(r"[^\w\d.]+", "_", self.distribution.get_name())
        version = re.sub(r"[^\w\d.]+", "_", self.distribution.get_version())
        dist_info = f"{name}-{version}.dist-info"
        wheel_name = f"{name}-{version}-{wheel_tag()}.whl"
        with tempfile.TemporaryDirectory() as staging:
            shutil.copytree(built, staging, dirs_exist_ok=True)
            self.egg2dist(egg_info, os.path.join(staging, dist_info))
            with open(os.path.join(staging, dist_info, "WHEEL"), "w", encoding="utf-8") as wheel:
                wheel.write(f"Wheel-Version: 1.0\nGenerator: zelk setup.py\nRoot-Is-Purelib: false\n"
                            f"Tag: {wheel_tag()}\n")
            files = sorted(os.path.relpath(os.path.join(parent, file), staging)
                           for parent, _, names in os.walk(staging) for file in names)
            # The metadata goes last, RECORD at the very end, as installers expect.
            files.sort(key=lambda path: path.startswith(dist_info))
            record = []
            for path in files:
                with open(os.path.join(staging, path), "rb") as file:
                    data = file.read()
                digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
                record.append(f"{path},sha256={digest},{len(data)}\n")
            record.append(f"{dist_info}/RECORD,,\n")
            os.makedirs(self.dist_dir, exist_ok=True)
            with zipfile.ZipFile(os.path.join(self.dist_dir, wheel_name), "w", zipfile.ZIP_DEFLATED) as wheel:
                for path in files:
                    wheel.write(os.path.join(staging, path), path)
                wheel.writestr(f"{dist_info}/RECORD", "".join(record))


def has_bdist_wheel():
    for module in ("setuptools.command.bdist_wheel", "wheel.bdist_wheel"):
        try:
            __import__(module)
            return True
        except ImportError:
            pass
    return False


commands = {"build_ext": cmake_build_ext}
if not has_bdist_wheel():
    commands["bdist_wheel"] = plain_bdist_wheel

setup(
    version=project_version(),
    ext_modules=[Extension("zelk._zelk", sources=[])],
    cmdclass=commands,
)
