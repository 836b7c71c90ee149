#!/usr/bin/python3
"""Builds whose rows' code is the same but moved by unrelated changes, each measured by a report,
and every two of them compared: how often `compare` calls a change that is not there, and how far
apart their headline figures stand; and a build with one row made slower for real, compared with
the first, to see that change caught alone.

    scripts/moved_builds.py [--out DIR] [--variants NAME,...] [REPORT OPTIONS...]

Each variant is the committed tree (git archive HEAD) with one edit, built in
build/trials/<name>/ by the project's presets, and measured by `scripts/report run --build` of
that tree with this checkout's Wine; the options after the known ones go to `report run` as they
are (by default `--x86 values --cap 240`: the two x86-64 programs timed, four minutes a report).
A variant whose report is in the output directory already is not run again, so that an
interrupted trial goes on where it stopped. Writes the report DIR/<name>/ for each, and
DIR/summary.md and DIR/summary.json with every pair's verdicts and distances.
"""

import argparse
import itertools
import json
import math
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT))

from config.configurations import configurations  # noqa: E402
from report import compare as comparing  # noqa: E402
from report import schema  # noqa: E402
from report.summary import summarize  # noqa: E402

# About a kilobyte of code that nothing calls: as much as moved the rows by 2080 bytes once.
KIB_FUNCTION = """
// Nothing calls this: it only takes room before what follows.
void corobench_unused_kib(volatile int* cell) {
  __asm__ volatile(".skip 1024, 0x90");
  *cell = 1;
}
"""
SMALL_FUNCTION = """
// Nothing calls this: it only takes room before what follows.
int corobench_unused_small(int x) { return x * 7 + 3; }
"""
DATA = """
// Nothing reads this: it only takes room before what follows.
unsigned char corobench_unused_page[4096] = {1};
"""
# A row made slower for real: the callback row's yield does a few more instructions a transfer.
SLOWER_YIELD = ('void callback_yield(CallbackTask* task, std::int32_t status) {\n',
                'void callback_yield(CallbackTask* task, std::int32_t status) {\n'
                '  __asm__ volatile(".rept 6\\n\\tnop\\n\\t.endr");\n')


def after_includes(text, added):
    """The text with `added` after its last #include line."""
    lines = text.splitlines(keepends=True)
    last = max(k for k, line in enumerate(lines) if line.startswith("#include"))
    return "".join(lines[:last + 1]) + added + "".join(lines[last + 1:])


def swap_functions(text, first, second):
    """The text with two top-level definitions, each from its first line to the closing brace at
    the start of a line, in each other's place."""
    def span(head):
        start = text.index(head)
        return start, text.index("\n}\n", start) + 3
    (a0, a1), (b0, b1) = sorted([span(first), span(second)])
    return text[:a0] + text[b0:b1] + text[a1:b0] + text[a0:a1] + text[b1:]


# name -> (file, edit, whether the rows' code stays the same)
VARIANTS = {
    "base": (None, None, True),
    "kib-in-the-core": ("harness/harness.cpp", lambda t: after_includes(t, KIB_FUNCTION), True),
    "small-in-the-core": ("harness/harness.cpp", lambda t: after_includes(t, SMALL_FUNCTION), True),
    "page-of-data-in-the-core": ("harness/harness.cpp", lambda t: after_includes(t, DATA), True),
    "kib-in-the-driver": ("reference/rounds.cpp", lambda t: after_includes(t, KIB_FUNCTION), True),
    "callback-functions-swapped": (
        "mechanisms/callback.cpp",
        lambda t: swap_functions(t, "void callback_yield(", "void wrapper_yield("), True),
    "floor-functions-swapped": (
        "reference/switch_floors.cpp",
        lambda t: swap_functions(t, "bool start_pong(", "void learn_the_row_slice("), True),
    "lambda-slower": ("mechanisms/callback.cpp", lambda t: t.replace(*SLOWER_YIELD), False),
}
# What a report runs of a timed configuration, the build's one target (the placements' programs
# among it); of one that gives its values only, its main program, and its reference program for
# the manifest the report reads the main program's output by.
TARGETS = ("corobench_report_programs",)
VALUES_ONLY = ("corobench", "corobench_reference")


def run(command, **kwargs):
    print("+ " + " ".join(str(c) for c in command), file=sys.stderr, flush=True)
    subprocess.run(command, check=True, **kwargs)


def tree(name, trials):
    """The committed tree with the variant's edit, in trials/<name>/."""
    path, edit, _ = VARIANTS[name]
    source = trials / name
    if not source.exists():
        source.mkdir(parents=True)
        archive = subprocess.run(["git", "-C", str(ROOT), "archive", "HEAD"], check=True,
                                 capture_output=True).stdout
        subprocess.run(["tar", "-x", "-C", str(source)], input=archive, check=True)
        if path:
            file = source / path
            before = file.read_text()
            after = edit(before)
            if after == before:
                raise SystemExit(f"moved_builds: the edit of {name} changed nothing in {path}")
            file.write_text(after)
    return source


def build(source):
    """Every configuration of the tree, as its own config/ has them."""
    known = configurations(source / "config", source / "cmake" / "configuration.cmake")
    for configuration, settings in known.items():
        run(["cmake", "--preset", configuration], cwd=source, stdout=subprocess.DEVNULL)
        targets = TARGETS if settings["PROCESSOR"] == "x64" else VALUES_ONLY
        run(["cmake", "--build", "--preset", configuration, "--target", *targets], cwd=source,
            stdout=subprocess.DEVNULL)


def measure(name, source, out, options):
    report = out / name / schema.REPORT
    if report.is_file():
        return schema.load(report)
    run([str(ROOT / "scripts" / "report"), "run", "--build", str(source / "build"),
         "--out", str(out / name), "--runner", str(ROOT / "scripts" / "wine-run"), *options])
    return schema.load(report)


def headline(report):
    """{(configuration, row): (ratio, core cycles)} of every row against its floor."""
    found = {}
    for name, config in summarize(report).configurations.items():
        rows = {row["id"] for row in config.manifest["rows"]}
        for series, pair in config.pairs.items():
            if series in rows and pair.ratio is not None:
                line = config.lines.get(series)
                found[name, series] = (pair.ratio.median, line.core.median if line else None)
    return found


def apart(first, second):
    """The largest |log| distance between the two reports' ratios and core cycles, and where."""
    ratio, core = (0.0, None), (0.0, None)
    for key, (r, c) in first.items():
        if key not in second:
            continue
        r2, c2 = second[key]
        ratio = max(ratio, (abs(math.log(r2 / r)), key))
        if c and c2:
            core = max(core, (abs(math.log(c2 / c)), key))
    return ratio, core


def verdicts(old, new):
    comparison = comparing.compare(old, new)
    called = [(d.configuration, d.what, d.name) for d in comparison.decisions if d.kind == comparing.CHANGED]
    held = [(d.configuration, d.what, d.name) for d in comparison.decisions if d.kind == comparing.SAME_CODE]
    return called, held, comparison


def describe(key, labels):
    configuration, row = key
    return f"{configuration} `{labels.get(key, row)}`"


def labels_of(reports):
    """{(configuration, row): its label}, as the reports' manifests say."""
    return {(name, row["id"]): row["label"] for report in reports.values()
            for name, c in report["configurations"].items() for row in c["manifest"]["rows"]}


def summary(reports):
    moved = [name for name in reports if VARIANTS[name][2]]
    pairs = []
    for a, b in itertools.combinations(moved, 2):
        called, held, _ = verdicts(reports[a], reports[b])
        (ratio, where_ratio), (core, where_core) = apart(headline(reports[a]), headline(reports[b]))
        pairs.append({"old": a, "new": b, "changed": called, "same_code_apart": held,
                      "ratios_apart": math.expm1(ratio), "ratios_apart_at": where_ratio,
                      "core_apart": math.expm1(core), "core_apart_at": where_core})
    real = []
    for name in reports:
        if not VARIANTS[name][2] and "base" in reports:
            called, _, _ = verdicts(reports["base"], reports[name])
            real.append({"old": "base", "new": name, "changed": called})
    return pairs, real


def render(pairs, real, options, labels):
    quiet = sum(not p["changed"] for p in pairs)
    lines = ["# Builds moved by unrelated changes, compared", "",
             f"Made by `scripts/moved_builds.py` with `scripts/report run {' '.join(options)}`. "
             "Every variant is the committed tree with one edit; those above the line leave the "
             "rows' code as it was and only move it (or nothing).", "",
             f"Pairs of moved builds in which `compare` called no figure changed: **{quiet} of {len(pairs)}**.",
             "", "| OLD | NEW | called changed | apart, same code | ratios apart at most | core cycles apart at most |",
             "|---|---|---|---:|---:|---:|"]
    for p in pairs:
        lines.append(f"| {p['old']} | {p['new']} | {', '.join(' '.join(c) for c in p['changed']) or 'none'} | "
                     f"{len(p['same_code_apart'])} | {p['ratios_apart']:.1%} ({describe(p['ratios_apart_at'], labels)}) | "
                     f"{p['core_apart']:.1%} ({describe(p['core_apart_at'], labels)}) |")
    worst_ratio = max(pairs, key=lambda p: p["ratios_apart"], default=None)
    worst_core = max(pairs, key=lambda p: p["core_apart"], default=None)
    if worst_ratio:
        lines += ["", f"Headline ratios of any two moved builds at most {worst_ratio['ratios_apart']:.1%} apart "
                      f"({worst_ratio['old']} and {worst_ratio['new']}, {describe(worst_ratio['ratios_apart_at'], labels)}); "
                      f"core cycles at most {worst_core['core_apart']:.1%} "
                      f"({worst_core['old']} and {worst_core['new']}, {describe(worst_core['core_apart_at'], labels)})."]
    for r in real:
        lines += ["", f"A real change, {r['new']} against {r['old']}: called changed "
                      + (", ".join(" ".join(c) for c in r["changed"]) or "nothing") + "."]
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "trials" / "reports")
    parser.add_argument("--variants", default=",".join(VARIANTS))
    args, options = parser.parse_known_args(argv)
    options = options or ["--x86", "values", "--cap", "240"]
    names = args.variants.split(",")
    unknown = [n for n in names if n not in VARIANTS]
    if unknown:
        parser.error(f"no variant named {', '.join(unknown)} (known: {', '.join(VARIANTS)})")
    trials = ROOT / "build" / "trials"
    reports = {}
    for name in names:
        report = args.out / name / schema.REPORT
        source = tree(name, trials)
        if not report.is_file():
            build(source)
        reports[name] = measure(name, source, args.out, options)
    pairs, real = summary(reports)
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "summary.json").write_text(json.dumps({"options": options, "pairs": pairs, "real": real},
                                                      indent=1) + "\n")
    (args.out / "summary.md").write_text(render(pairs, real, options, labels_of(reports)))
    print((args.out / "summary.md").read_text())
    return 0


if __name__ == "__main__":
    sys.exit(main())
