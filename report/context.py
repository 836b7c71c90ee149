"""What a reader needs to trust the figures. None of it may fail the report: what cannot be
found is recorded as "unknown"."""

import os
import re
import subprocess
from pathlib import Path

UNKNOWN = "unknown"


def first_line(command, cwd=None):
    try:
        done = subprocess.run(command, capture_output=True, text=True, errors="replace",
                              timeout=60, cwd=cwd)
    except (OSError, subprocess.SubprocessError):
        return UNKNOWN
    lines = [line.strip() for line in done.stdout.splitlines() if line.strip()]
    return lines[0] if done.returncode == 0 and lines else UNKNOWN


CPUINFO = "/proc/cpuinfo"
# What names a processor's model beyond its marketing name, by report.json's key and cpuinfo's.
MODEL = {"vendor": "vendor_id", "family": "cpu family", "model": "model", "stepping": "stepping"}


def _cpuinfo(path=CPUINFO):
    """The first processor's fields of /proc/cpuinfo; none where it cannot be read."""
    found = {}
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if not line.strip():
                    break
                name, _, value = line.partition(":")
                found.setdefault(name.strip(), value.strip())
    except OSError:
        pass
    return found


def processor(path=CPUINFO):
    return _cpuinfo(path).get("model name", UNKNOWN)


def processor_model(path=CPUINFO):
    """{vendor, family, model, stepping}, each null where unknown; null where none is known:
    what tells two machines of one name apart, and one machine's reports from another's."""
    fields = _cpuinfo(path)
    found = {key: fields.get(name) for key, name in MODEL.items()}
    return found if any(found.values()) else None


def wine():
    version = first_line(["wine", "--version"])
    return version if version != UNKNOWN else first_line(["/usr/lib/wine/wine64", "--version"])


def compiler_path(directory):
    """CMAKE_CXX_COMPILER from the cache; a toolchain file leaves it out of the cache, and
    then CMake's own record of the compiler it found has it."""
    try:
        cache = (directory / "CMakeCache.txt").read_text(errors="replace")
        match = re.search(r"^CMAKE_CXX_COMPILER:[A-Z]+=(.+)$", cache, re.MULTILINE)
        if match:
            return match[1].strip()
        for found in sorted(directory.glob("CMakeFiles/*/CMakeCXXCompiler.cmake")):
            match = re.search(r'^set\(CMAKE_CXX_COMPILER "(.+)"\)$', found.read_text(errors="replace"),
                              re.MULTILINE)
            if match:
                return match[1]
    except OSError:
        pass
    return None


def compiler(directory):
    path = compiler_path(directory)
    return first_line([path, "--version"]) if path else UNKNOWN


def git(root):
    commit = first_line(["git", "rev-parse", "HEAD"], cwd=root)
    try:
        status = subprocess.run(["git", "status", "--porcelain"], capture_output=True, text=True,
                                errors="replace", timeout=60, cwd=root)
        clean = status.stdout == "" if status.returncode == 0 else UNKNOWN
    except (OSError, subprocess.SubprocessError):
        clean = UNKNOWN
    return commit, clean


def source_tree(build, configurations, root):
    """The tree the programs were built from, as their CMake caches name it: a report run from
    one tree may time programs built in another (--build). Programs of different trees have no
    one commit."""
    found = set()
    for name in configurations:
        try:
            cache = (Path(build) / name / "CMakeCache.txt").read_text(errors="replace")
        except OSError:
            continue
        match = re.search(r"^CMAKE_HOME_DIRECTORY:INTERNAL=(.+)$", cache, re.MULTILINE)
        if match:
            found.add(match[1].strip())
    if len(found) > 1:
        return None
    return Path(found.pop()) if found else Path(root)


def collect(root, build, configurations):
    tree = source_tree(build, configurations, root)
    commit, clean = git(tree) if tree else (UNKNOWN, UNKNOWN)
    return {
        "processor": processor(),
        "processor_model": processor_model(),
        "cores": os.cpu_count() or UNKNOWN,
        "wine": wine(),
        "compilers": {c: compiler(Path(build) / c) for c in configurations},
        "commit": commit,
        "clean": clean,
    }
