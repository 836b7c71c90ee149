#!/usr/bin/python3
"""The configurations: config/<name>.cmake, one corobench_configuration(...) table each. The build
reads a table through cmake/configuration.cmake; the scripts read them all here, and the CMake
presets that build them are written from them, so that adding a table is the one edit.

    config/configurations.py presets   rewrites CMakePresets.json where config/ changed it
    config/configurations.py names     the configurations' names, one a line

A configuration compiled by clang-cl builds in Microsoft mode, where GoogleTest has no C++ library
to link; its unit tests run in a GNU-ABI twin, the preset <name>-gnu-abi. That the twin exists is
decided here; what its settings are, cmake/configuration.cmake decides.
"""

import json
import re
import sys
from pathlib import Path

CONFIG = Path(__file__).resolve().parent
ROOT = CONFIG.parent
READER = ROOT / "cmake" / "configuration.cmake"
PRESETS = ROOT / "CMakePresets.json"


def setting_names(reader=READER):
    """The settings a table must give, as the build's reader lists them."""
    listed = re.search(r"set\(COROBENCH_SETTING_NAMES\s(.*?)\)", reader.read_text(), re.S)
    return tuple(listed[1].split())


def read(path, names):
    """{setting: value} of the table in path, its values as written. A table is refused where the
    build would refuse it: for a word that is not a setting, or for a setting it lacks."""
    text = re.sub(r"#.*", "", path.read_text())
    tables = re.findall(r"corobench_configuration\((.*?)\)", text, re.S)
    if len(tables) != 1:
        raise ValueError(f"{path} holds {len(tables)} corobench_configuration(...) tables, not one")
    # As cmake_parse_arguments takes them: a setting's value is the word after it, unless that is
    # a setting too, and a word that follows no setting is unknown.
    settings, unknown, setting = {}, [], None
    for word in tables[0].split():
        if word in names:
            setting = word
        elif setting:
            settings[setting], setting = word, None
        else:
            unknown.append(word)
    if unknown:
        raise ValueError(f"{path.stem}: unknown configuration settings: {' '.join(unknown)}")
    lacking = [name for name in names if name not in settings]
    if lacking:
        raise ValueError(f"configuration {path.stem} lacks the setting {' '.join(lacking)}")
    return {name: settings[name] for name in names}


def configurations(directory=CONFIG, reader=READER):
    """{name: settings} of every configuration, by name."""
    names = setting_names(reader)
    return {path.stem: read(path, names) for path in sorted(directory.glob("*.cmake"))}


def names(processor=None, directory=CONFIG, reader=READER):
    """The configurations' names, by name; with a processor (x86, x64), only those built for it."""
    return tuple(name for name, settings in configurations(directory, reader).items()
                 if processor in (None, settings["PROCESSOR"]))


def twin(name, settings):
    """The preset of the configuration's GNU-ABI twin, or None where it has none."""
    return name + "-gnu-abi" if settings["COMPILER"] == "clang-cl" else None


def twins(directory=CONFIG, reader=READER):
    """{configuration: the preset of its GNU-ABI twin} of those that have one."""
    return {name: twin(name, settings)
            for name, settings in configurations(directory, reader).items() if twin(name, settings)}


def presets(known):
    """CMakePresets.json's content for the configurations known ({name: settings}): a configure,
    build and test preset of each configuration's name, then the same of each twin."""
    configure = [{"name": name, "inherits": "base"} for name in known]
    configure += [{"name": twin(name, settings), "inherits": "base",
                   "cacheVariables": {"COROBENCH_CONFIGURATION": name,
                                      "COROBENCH_GNU_ABI_TWIN": "ON"}}
                  for name, settings in known.items() if twin(name, settings)]
    built = [preset["name"] for preset in configure]
    return {
        "version": 3,
        "cmakeMinimumRequired": {"major": 3, "minor": 21, "patch": 0},
        "configurePresets": [{
            "name": "base",
            "hidden": True,
            "generator": "Ninja",
            "binaryDir": "${sourceDir}/build/${presetName}",
            "toolchainFile": "${sourceDir}/cmake/toolchain.cmake",
            "cacheVariables": {"COROBENCH_CONFIGURATION": "${presetName}"},
        }] + configure,
        "buildPresets": [{"name": name, "configurePreset": name} for name in built],
        "testPresets": [{"name": name, "configurePreset": name,
                         "output": {"outputOnFailure": True}, "execution": {"jobs": 2}}
                        for name in built],
    }


def presets_text(known):
    return json.dumps(presets(known), indent=2) + "\n"


def write_presets(path=PRESETS, directory=CONFIG, reader=READER):
    """Writes the presets of the configurations in directory to path, unless it holds them
    already (so that its time stamp tells of a change); returns whether it wrote."""
    text = presets_text(configurations(directory, reader))
    if path.is_file() and path.read_text() == text:
        return False
    path.write_text(text)
    return True


def main(argv):
    try:
        if argv == ["presets"]:
            if write_presets():
                print(f"configurations: wrote {PRESETS.name} from config/")
        elif argv == ["names"]:
            print("\n".join(names()))
        else:
            print(f"usage: {sys.argv[0]} presets|names", file=sys.stderr)
            return 2
    except ValueError as refusal:
        print(f"configurations: {refusal}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
