"""A configuration's manifest: what its programs are, as `corobench_reference manifest` prints it
from the program's own registry: its rows in the main program's order, every line of its
catalogue and the role each plays, what its values mean, how its output is laid out and what it
refuses. A report keeps the manifest of each configuration it ran, so that a report is read by
its own rows and meanings, never by what the programs of today would print; the report tool
holds none of these itself."""

import json

from report import schema
from report.outputs import OutputError, body


class ManifestError(Exception):
    """The manifest cannot be read or used; the message says where and why."""


def parse(text):
    """The manifest the reference program printed: one JSON object, then the programs' empty end
    line; checked (schema.check_manifest) before it is used."""
    try:
        lines = body(text)
        manifest = json.loads("\n".join(line for _, line in lines))
    except (OutputError, ValueError) as e:
        raise ManifestError(f"unreadable manifest: {e}") from None
    try:
        schema.check_manifest(manifest)
    except schema.ReportError as e:
        raise ManifestError(str(e)) from None
    return manifest


def row_ids(manifest):
    """The rows' ids in the main program's order, those the configuration leaves out too."""
    return [row["id"] for row in manifest["rows"]]


def labels(manifest):
    """{id: label} of every row and line of the manifest, unpadded."""
    found = {line["id"]: line["label"] for line in manifest["lines"]}
    found.update((row["id"], row["label"]) for row in manifest["rows"])
    return found


def control(manifest):
    """The id of the series that pairs the control's line against its floor."""
    return manifest["control"]["id"]


def alternatives(manifest):
    """{line id: what a reader is told it is, or None} of the lines a C++ user would take instead
    of any row: each an id, or {"id", "what"}."""
    found = {}
    for entry in manifest["alternatives"]:
        if isinstance(entry, str):
            found[entry] = None
        else:
            found[entry["id"]] = entry.get("what")
    return found


def failures(manifest):
    """[(value, meaning)] of the values that say how a row failed, in the manifest's order."""
    return [(failure["value"], failure["meaning"]) for failure in manifest["values"]["failures"]]


def meaning(x, manifest, works=None):
    """What a value says: ok where it is the count (`works`, by default a row's), not run, or a
    failure's meaning; any other value is a wrong sum."""
    values = manifest["values"]
    if x == (values["works"] if works is None else works):
        return f"ok ({x})"
    if x == values["not_run"]:
        return "not run"
    return f"{dict(failures(manifest)).get(x, 'wrong sum')} ({x})"


def union(manifests, key=row_ids):
    """What any of the manifests holds, in the order first found: the rows of several
    configurations, or of two reports."""
    return list(dict.fromkeys(item for manifest in manifests for item in key(manifest)))
