"""From the samples of a report to what it shows: each row against its floor, every line in
counter clocks, core clocks and nanoseconds, the host's states and the phases of the machine, the
control's resolution, the spread between placements, the main program's own figures and the
stack-copying sweep's line.

A figure is first one value per run, a low quantile of the run's rounds (for a ratio, the row's
side's over the floor's), then the median of those over the runs, with the sign test's interval
over the runs: each run of the reference program is a process of its own at a placement of its
own (the report steps through a fixed set), so only an interval over runs says what another
report would find. Where the runs were at several placements, the median is that of the
placements' medians, so that a placement taken more often weighs no more. The host shares the
processor's core with the program for stretches of its own choosing (the forwarding probes see
it: reference/probe.h), and every row slows then by a fifth to nearly twice, its ratio to its
floor with it: the headline figures are made of the rounds the core was the program's alone
(every round, in a report without those probes), so that the mix of the two states a report met
does not decide them, and the other state's figures stand beside them. Nothing is left out
without a count: rounds of the other state, rounds with an unreadable probe, runs with too few
rounds for a value of their own. Rounds whose probes disagree, or that were hit in their middle,
are counted and kept, as a low quantile sets a delayed round aside by itself."""

import math
import re
import statistics
from dataclasses import dataclass, field

from report import manifest as manifests
from report.bench import CONFIGURATIONS
from report.stats import MINIMUM_SAMPLES, Interval, low_quantile, median_interval

# A round whose core clock, or whose additions per cycle, moved by more than this between the
# probes before and after it changed phase in the middle: it is counted, and left out of the
# figures only by an estimator that drops such rounds (a low quantile sets it aside by itself).
PROBE_TOLERANCE = 0.03
# The width of a phase's band of core clock, below the fullest clock of the report. A slower clock
# changes counter clocks, not core cycles, so the bands are wide.
CLOCK_BAND = 0.10
# Independent additions per cycle within this of the report's usual value: the execution ports
# were the round's own. A busy neighbour moves the value either way.
PORTS_FREE = 0.03
# A report with fewer of its rounds than this in its main phase met a neighbour, or changes of
# phase, for much of its time; not every such neighbour shows on the probes, so its figures may
# lean beyond their intervals, and the report says so. (Here, with the median of the main phase's
# rounds, one with 30 % of its rounds in its main phase stood up to 13 % off a quiet one in core
# cycles; those with 47 % and more stood within what quiet ones differ by.)
UNDISTURBED = 0.60

# The host's two states, as the forwarding probes tell them: a chain of sixteen store and load
# pairs costing more than this many times one of eight a link no longer has the core's structures
# to itself (a cycle a link against some seven on this project's AMD EPYC machines; alike on a
# processor that never renames memory, which is then never labelled shared).
SHARED_FORWARDING = 2.0
ALONE, SHARED = "core alone", "core shared"

# A round in which an execution and its mirror (the same line run again on the way back, a few
# milliseconds later) differ by more than this was hit by something that came or went in its
# middle. On the machine the report was tuned on, a tenth of quiet rounds differ by more.
HIT_TOLERANCE = 0.10


@dataclass(frozen=True)
class Estimator:
    """What stands for one run in a figure: the median of its rounds, or a low quantile of each
    side's costs; taken from the main phase's rounds, from every phase's, or from those the core
    was the program's alone; with the rounds whose probes disagreed or that were hit in their
    middle left out, or kept (a low quantile sets a delayed round aside by itself)."""
    name: str
    quantile: float | None  # None: the median
    phases: str  # "main", "all" or "alone"
    drops: bool = False  # leaves out the rounds whose probes disagreed or that were hit


def quantile_estimator(q, rounds, phases, drops=False):
    """The q-quantile of `rounds` (which, in words) as a run's value, named by its q."""
    return Estimator(f"{q:.0%} quantile of {rounds}", q, phases, drops)


MEDIAN_OF_MAIN_PHASE = Estimator("median of the main phase's rounds, disturbed ones left out",
                                 None, "main", True)
# Chosen on reports made here quiet and beside scripts/neighbour (docs/report.md): the two sides'
# low quantiles agree between them within what two quiet reports do, where leaving out the
# disturbed rounds left too few in a run on this machine (half its rounds' probes disagree).
LOW = 0.10
LOW_QUANTILE = quantile_estimator(LOW, "every round's costs", "all")
# The same of the rounds the core was the program's alone, where the report's probes tell: the
# share of the shared state moves from report to report and decides a figure that takes every
# round (docs/report.md). A report without the forwarding probes takes every round.
QUIET_LOW_QUANTILE = quantile_estimator(LOW, "the costs of the rounds the core was the program's alone",
                                        "alone")
ESTIMATOR = QUIET_LOW_QUANTILE

SWEEP = re.compile(r"sweep-k(\d+)")


@dataclass
class Round:
    """One round of one series, with the probes read just before and just after it."""
    configuration: str
    process: int
    series: str
    n: int
    ticks: list
    chain: tuple  # core cycles per counter clock, before and after
    spread: tuple  # additions per counter clock of the spread probe, before and after
    order: int  # place in the report's time order
    valid: bool = True
    phase: str | None = None
    disagreement: float = 0.0  # the most that two executions of one of its lines differ, in the log
    state: str | None = None  # ALONE or SHARED where both probes said so; None otherwise
    cell: int | None = None  # the placement its run was at

    @property
    def hit(self):
        """Whether something came or went in the middle of the round."""
        return self.disagreement > math.log1p(HIT_TOLERANCE)

    @property
    def rate(self):
        """Core cycles per counter clock during the round."""
        return (self.chain[0] + self.chain[1]) / 2

    @property
    def ports(self):
        """Independent additions per core cycle: lower where a neighbour shares the ports."""
        return (self.spread[0] + self.spread[1]) / (self.chain[0] + self.chain[1])


@dataclass
class Figure:
    """A line's or a row's cost per transfer: from the rounds of the series that times it on its
    own side (a row's own, a line's own), or where it is only ever a floor, of every series that
    holds it."""
    clocks: Interval  # counter clocks per transfer, over the runs
    core: Interval  # core cycles per transfer, over the runs
    nanoseconds: float | None
    core_runs: list  # each run's value of core cycles per transfer
    samples: list  # (round, counter clocks per transfer)
    by_phase: dict = field(default_factory=dict)  # phase -> core Interval over its rounds
    slice: int | None = None
    short_runs: list = field(default_factory=list)  # (run, its rounds in the phase) left out
    all_phases: bool = False  # no round in the headline's state: the headline is of every round
    by_state: dict = field(default_factory=dict)  # state -> core Interval over the runs
    placement_spread: float | None = None  # core cycles: the cells' medians apart, over the median


@dataclass
class Pair:
    """A row against its floor (or the control against itself): the per-round ratios."""
    series: str
    a: list
    b: list
    ratio: Interval | None = None  # over the runs
    runs: list = field(default_factory=list)  # each run's value of the ratio
    samples: list = field(default_factory=list)  # (round, ratio)
    by_phase: dict = field(default_factory=dict)  # phase -> ratio Interval over its rounds
    phases_differ: bool = False
    rounds: int = 0
    excluded: int = 0
    short_runs: list = field(default_factory=list)  # (run, its rounds in the phase) left out
    all_phases: bool = False  # no round in the headline's state: the headline is of every round
    by_state: dict = field(default_factory=dict)  # state -> ratio Interval over the runs
    placement_spread: float | None = None  # the cells' medians apart, over the median
    run_values: dict = field(default_factory=dict)  # run index -> its value


@dataclass
class ProgramRow:
    """A row as the main program printed it over its runs."""
    values: list
    failure: str | None = None
    median: float | None = None  # counter clocks per transfer, only when every run worked
    low: float | None = None
    high: float | None = None


@dataclass
class Phase:
    label: str
    rounds: int
    seconds: float
    stretches: int


@dataclass
class Sweep:
    points: list  # (K, slice bytes, median core cycles per transfer), by K
    intercept: float | None = None  # core cycles per transfer with nothing to copy
    slope: float | None = None  # core cycles per copied byte


@dataclass
class Configuration:
    name: str
    timed: bool
    manifest: dict  # what its programs are: rows, lines, values (report/manifest.py)
    hz: float | None = None
    program: dict = field(default_factory=dict)  # row id -> ProgramRow
    labels: dict = field(default_factory=dict)  # line id -> label
    lines: dict = field(default_factory=dict)  # line id -> Figure
    pairs: dict = field(default_factory=dict)  # series id -> Pair
    failures: list = field(default_factory=list)  # (series, line, meaning)
    rounds: int = 0
    excluded: int = 0  # rounds whose probes disagreed: counted, dropped only where the estimator drops
    hit: int = 0  # rounds whose own executions disagreed: likewise
    elsewhere: int = 0  # rounds of another phase or state than the headline's: in no headline figure
    runs: int = 0  # runs of the reference program
    resolution: float | None = None  # the control's interval, as a fraction either side of 1
    sweep: Sweep | None = None
    states: dict = field(default_factory=dict)  # ALONE, SHARED, None -> rounds
    run_states: list = field(default_factory=list)  # (run, cell, rounds, of them shared)
    code: dict = field(default_factory=dict)  # line id -> hash of its code, where every run agrees


@dataclass
class Summary:
    configurations: dict  # name -> Configuration, in the benchmark's order
    phases: list  # Phase, in the order first seen
    reference_rate: float | None  # the full core clock, in core cycles per counter clock
    main_phase: str | None = None  # the phase of the headline figures
    usual_ports: float | None = None  # the spread probe's usual additions per core cycle
    main_share: float | None = None  # the share of all rounds, left out ones too, in the main phase
    estimator: Estimator = ESTIMATOR
    probed: bool = False  # whether the rounds carry the forwarding probes that tell the states
    shared_share: float | None = None  # the share of the rounds with a state that were shared

    @property
    def disturbed(self):
        return self.main_share is not None and self.main_share < UNDISTURBED


def probe_rates(probe, loops, spread_loops, adds):
    """(chain, spread) rates of one probe reading, None where it cannot be one: the longer
    timing not longer than the shorter means the shorter one was interrupted."""
    chain_once, chain_twice, spread_once, spread_twice = probe[:4]
    if chain_twice <= chain_once or spread_twice <= spread_once:
        return None
    return loops * adds / (chain_twice - chain_once), spread_loops * adds / (spread_twice - spread_once)


def probe_state(probe, record):
    """ALONE or SHARED by the forwarding probes of one reading: the long chain's counter clocks a
    link against the short one's; None where the reading has none or cannot be one."""
    if len(probe) < 8:
        return None
    forward_once, forward_twice, short_once, short_twice = probe[4:8]
    if forward_twice <= forward_once or short_twice <= short_once:
        return None
    forward = (forward_twice - forward_once) / (record["forward_loops"] * record["forward_links"])
    short = (short_twice - short_once) / (record["short_loops"] * record["short_links"])
    return SHARED if forward > SHARED_FORWARDING * short else ALONE


def rounds_of(configuration, process, record, order):
    """The rounds of one run of the reference program, each with its probes."""
    rates = [probe_rates(p, record["loops"], record["spread_loops"], record["adds"])
             for p in record["probes"]]
    states = [probe_state(p, record) for p in record["probes"]]
    cell = (record.get("placement") or {}).get("cell")
    out = []
    for series_index, before, *ticks in record["rounds"]:
        series = record["series"][series_index]
        probes = rates[before], rates[before + 1]
        readable = None not in probes
        chain = tuple(p[0] for p in probes) if readable else (0.0, 0.0)
        spread = tuple(p[1] for p in probes) if readable else (0.0, 0.0)
        valid = (readable and abs(chain[1] / chain[0] - 1) <= PROBE_TOLERANCE
                 and abs((spread[1] / chain[1]) / (spread[0] / chain[0]) - 1) <= PROBE_TOLERANCE)
        state = states[before] if states[before] == states[before + 1] else None
        out.append(Round(configuration, process, series["id"], series["n"], ticks, chain, spread,
                         order + len(out), valid, disagreement=disagreement(ticks), state=state,
                         cell=cell))
    return out


def disagreement(ticks):
    """The most that an execution and its mirror in the round (the same line, run again on the
    way back) differ by, in the log: a neighbour that came or went in the round's middle slows
    one of the two."""
    return max(abs(math.log(ticks[k] / ticks[-1 - k])) for k in range(len(ticks) // 2))


def execution_order(series):
    """The line of each execution of a round: the row's side, the floor's, then back."""
    return series["a"] + series["b"] + series["b"][::-1] + series["a"][::-1]


def round_ratio(r, series):
    """The round's ratio of the row's executions to its floor's: both ran twice."""
    row, floor = round_sides(r, series)
    return row / floor


def round_sides(r, series):
    """The round's counter clocks per transfer of the row's side and of its floor's (each part
    of a floor that is a sum added up), each the mean of its two executions. In counter clocks,
    not core cycles: a ratio needs no probe, whose own errors would move a low quantile."""
    a = len(series["a"])
    row = sum(r.ticks[:a]) + sum(r.ticks[len(r.ticks) - a:])
    floor = sum(r.ticks[a:len(r.ticks) - a])
    return row / (2 * (r.n + 2)), floor / (2 * (r.n + 2))


def label_phases(rounds):
    """Labels each valid round by its probes: its core clock in bands below the fullest of the
    report (the 90th percentile, so that a few fast outliers do not set it), and whether its
    independent additions per cycle stay near the report's usual value (their median); returns
    (the phases seen, the full clock, the usual additions per cycle)."""
    valid = [r for r in rounds if r.valid]
    if not valid:
        return [], None, None
    full_clock = statistics.quantiles([r.rate for r in valid], n=10)[-1] if len(valid) > 1 else valid[0].rate
    usual_ports = statistics.median(r.ports for r in valid)
    for r in valid:
        clock = max(0, math.floor((1 - r.rate / full_clock) / CLOCK_BAND))
        clock_text = ("full clock" if clock == 0 else
                      f"clock {clock * CLOCK_BAND:.0%} to {(clock + 1) * CLOCK_BAND:.0%} below it")
        shared = abs(r.ports / usual_ports - 1) > PORTS_FREE
        r.phase = f"{clock_text}, {'ports shared' if shared else 'ports free'}"
        if r.state is not None:
            r.phase += f", {r.state}"
    phases = {}
    last = None
    for r in sorted(valid, key=lambda r: r.order):
        phase = phases.setdefault(r.phase, Phase(r.phase, 0, 0.0, 0))
        phase.rounds += 1
        # A stretch is counted within one run of the reference program, whose rounds follow
        # each other in time.
        if (r.configuration, r.process, r.phase) != last:
            phase.stretches += 1
        last = r.configuration, r.process, r.phase
    return list(phases.values()), full_clock, usual_ports


def run_value(values, estimator=ESTIMATOR):
    """What stands for one run in a figure of a line: the median of its rounds' costs, or their
    low quantile."""
    if estimator.quantile is None:
        return statistics.median(values)
    return low_quantile(values, estimator.quantile)


def pair_value(values, estimator=ESTIMATOR):
    """What stands for one run in a row's ratio to its floor, from each round's (row, floor)
    costs: the median of the rounds' ratios, or the ratio of the two sides' low quantiles (a
    delay that falls on the floor's side would pull a low quantile of the ratios down)."""
    if estimator.quantile is None:
        return statistics.median(row / floor for row, floor in values)
    return (low_quantile([row for row, _ in values], estimator.quantile)
            / low_quantile([floor for _, floor in values], estimator.quantile))


def over_runs(samples, runs, value=run_value):
    """(the interval over the runs of each run's value, those values by run index, the runs left
    out as (run, rounds)), from (round, sample) pairs of `runs` runs, `value` making a run's value
    of its samples: a run with fewer than MINIMUM_SAMPLES rounds gives no value of its own, and
    where none has as many, the value of all the rounds stands alone, with no interval (None
    where there are no samples at all). Where the runs were at several placements, the figure
    is the median of the placements' medians, so that the placements that more passes than
    planned took twice weigh no more than the others; the interval stays the runs'."""
    by_run = {process: [] for process in range(runs)}
    for r, sample in samples:
        by_run.setdefault(r.process, []).append(sample)
    values = {process: value(v) for process, v in by_run.items() if len(v) >= MINIMUM_SAMPLES}
    short = [(process + 1, len(v)) for process, v in by_run.items() if len(v) < MINIMUM_SAMPLES]
    if not values:
        if not samples:
            return None, {}, short
        return Interval(value([v for _, v in samples]), None, None, 0), {}, short
    interval = median_interval(list(values.values()))
    medians = placement_medians(values, samples)
    if len(medians) > 1:
        interval.median = statistics.median(medians)
    return interval, values, short


def placement_medians(values, samples):
    """The median of the run values at each placement the runs of the samples were at; none
    where a run's placement is not known (a report from before the placements)."""
    cells = {r.process: r.cell for r, _ in samples}
    by_cell = {}
    for process, value in values.items():
        by_cell.setdefault(cells.get(process), []).append(value)
    if None in by_cell:
        return []
    return [statistics.median(v) for v in by_cell.values()]


def placement_spread(values, samples):
    """How far apart the placements put a figure: the largest and least of the placements'
    medians, their difference over the median of all; None with fewer than two placements."""
    medians = placement_medians(values, samples)
    if len(medians) < 2:
        return None
    return (max(medians) - min(medians)) / statistics.median(values.values())


def by_state(samples, runs, value):
    """Each state's figure over the runs, from that state's rounds alone."""
    found = {}
    for state in (ALONE, SHARED):
        interval, values, _ = over_runs([(r, v) for r, v in samples if r.state == state], runs, value)
        if values:
            found[state] = interval
    return found


def by_phase(samples):
    phases = {}
    for r, value in samples:
        if r.phase is not None:  # a round whose probes disagreed has none
            phases.setdefault(r.phase, []).append(value)
    return {p: median_interval(v) for p, v in phases.items() if len(v) >= MINIMUM_SAMPLES}


def in_phase(samples, phase, estimator=ESTIMATOR, probed=True):
    """(the samples the headline is made of, whether they are of every round for want of any the
    estimator takes): the main phase's, the rounds the core was the program's alone (every round
    where the report has no forwarding probes), or all of them."""
    if estimator.phases == "all" or (estimator.phases == "alone" and not probed):
        return samples, False
    if estimator.phases == "alone":
        found = [(r, value) for r, value in samples if r.state == ALONE]
    else:
        found = [(r, value) for r, value in samples if r.phase == phase]
    return (found, False) if found else (samples, True)


def figure(samples, hz, phase, runs, estimator=ESTIMATOR, probed=True):
    """A line's figure from its per-round (round, counter clocks per transfer) samples: the
    headline from the rounds the estimator takes, each state's beside it."""
    value = lambda values: run_value(values, estimator)  # noqa: E731
    headline, all_phases = in_phase(samples, phase, estimator, probed)
    clocks, _, _ = over_runs(headline, runs, value)
    core_samples = [(r, c * r.rate) for r, c in samples]
    core_headline = [(r, c * r.rate) for r, c in headline]
    core, core_runs, short = over_runs(core_headline, runs, value)
    return Figure(clocks, core, clocks.median / hz * 1e9 if hz else None, list(core_runs.values()),
                  samples, by_phase(core_samples), short_runs=short, all_phases=all_phases,
                  by_state=by_state(core_samples, runs, value) if probed else {},
                  placement_spread=placement_spread(core_runs, core_headline))


def phases_differ(found, across_runs, resolution):
    """Whether two phases' figures differ beyond their intervals and by more than the runs' own
    spread and the control's resolution: what placement or the schedule cannot explain."""
    margin = max(across_runs or 0, resolution or 0)
    values = list(found.values())
    for i, x in enumerate(values):
        for y in values[i + 1:]:
            apart = x.low is not None and y.low is not None and (x.low > y.high or y.low > x.high)
            if apart and abs(x.median / y.median - 1) > margin:
                return True
    return False


def program_row(runs, manifest):
    values = [r["x"] for r in runs]
    row = ProgramRow(values)
    failed = [x for x in values if x != manifest["values"]["works"]]
    if failed:
        # A failure is never averaged away: one failing run is the row's news.
        text = "; ".join(manifests.meaning(x, manifest) for x in dict.fromkeys(failed))
        if len(failed) < len(values):
            text += f" in {len(failed)} of {len(values)} runs"
        row.failure = text
        return row
    per_transfer = [r["clocks"] / manifest["output"]["transfers"] for r in runs if r["clocks"] is not None]
    if per_transfer:
        row.median = statistics.median(per_transfer)
        row.low, row.high = min(per_transfer), max(per_transfer)
    return row


def sweep_of(configuration):
    points = []
    for line, fig in configuration.lines.items():
        k = SWEEP.fullmatch(line)
        if k and fig.slice is not None:
            points.append((int(k[1]), fig.slice, fig.core.median))
    if not points:
        return None
    points.sort()
    result = Sweep(points)
    if len({p[1] for p in points}) >= 2:
        fit = statistics.linear_regression([p[1] for p in points], [p[2] for p in points])
        result.intercept, result.slope = fit.intercept, fit.slope
    return result


def summarize(report, estimator=ESTIMATOR):
    configurations = {}
    every_round = []
    processes = {}
    order = 0
    for name in [c for c in CONFIGURATIONS if c in report["configurations"]] + \
            [c for c in report["configurations"] if c not in CONFIGURATIONS]:
        data = report["configurations"][name]
        config = Configuration(name, data["timed"], data["manifest"], runs=len(data["rounds"]))
        configurations[name] = config
        by_row = {}
        for run in data["programs"]:
            for row in run["rows"]:
                by_row.setdefault(row["row"], []).append(row)
        config.program = {row: program_row(by_row[row], config.manifest)
                          for row in manifests.row_ids(config.manifest) if row in by_row}
        hz = [h for record in data["rounds"] for h in record["counter_hz"]]
        config.hz = statistics.median(hz) if hz else None
        codes = [record.get("code") or {} for record in data["rounds"]]
        if codes:
            config.code = {line: code for line, code in codes[0].items()
                           if all(other.get(line) == code for other in codes[1:])}
        for process, record in enumerate(data["rounds"]):
            rounds = rounds_of(name, process, record, order)
            order += len(rounds)
            every_round += rounds
            processes[name, process] = record
            shared = sum(r.state == SHARED for r in rounds)
            config.run_states.append((record["run"], (record.get("placement") or {}).get("cell"),
                                      len(rounds), shared))
            for r in rounds:
                config.states[r.state] = config.states.get(r.state, 0) + 1
            for line, declared in record["lines"].items():
                config.labels.setdefault(line, declared["label"])
            for failure in record["failures"]:
                config.failures.append((failure["series"], failure["line"],
                                        manifests.meaning(failure["x"], config.manifest, failure["n"])))
    phases, full_clock, usual_ports = label_phases(every_round)
    main = max(phases, key=lambda p: p.rounds).label if phases else None
    probed = any(r.state is not None for r in every_round)

    for name, config in configurations.items():
        samples = {}  # (line id, whether on the series' own side) -> [(round, clocks per transfer)]
        slices = {}  # line id -> [bytes]
        ratios = {}  # series id -> [(round, ratio)]
        sides = {}  # series id -> [(round, (row, floor) counter clocks per transfer)]
        for r in (r for r in every_round if r.configuration == name):
            record = processes[name, r.process]
            series = next(s for s in record["series"] if s["id"] == r.series)
            config.rounds += 1
            pair = None
            if series["b"]:
                pair = config.pairs.setdefault(r.series, Pair(r.series, series["a"], series["b"]))
                pair.rounds += 1
            config.excluded += not r.valid
            config.hit += r.valid and r.hit
            if not r.valid or r.hit:
                if pair:
                    pair.excluded += 1
                # A round with an unreadable probe has no core clock to count cycles by.
                if estimator.drops or not r.rate:
                    continue
            config.elsewhere += ((estimator.phases == "main" and r.valid and r.phase != main)
                                 or (estimator.phases == "alone" and probed and r.state != ALONE))
            per_line = {}
            for line, ticks in zip(execution_order(series), r.ticks):
                per_line.setdefault(line, []).append(ticks / (r.n + 2))
            for line, values in per_line.items():
                own = line in series["a"]
                samples.setdefault((line, own), []).append((r, statistics.fmean(values)))
                if record["lines"][line]["slice"] is not None:
                    slices.setdefault(line, []).append(record["lines"][line]["slice"])
            if pair:
                ratios.setdefault(r.series, []).append((r, round_ratio(r, series)))
                sides.setdefault(r.series, []).append((r, round_sides(r, series)))
        for line in dict.fromkeys(line for line, _ in samples):
            values = samples.get((line, True)) or samples[line, False]
            config.lines[line] = figure(values, config.hz, main, config.runs, estimator, probed)
            if line in slices:
                config.lines[line].slice = statistics.median_low(slices[line])
        for series, values in ratios.items():
            pair = config.pairs[series]
            pair.samples = values
            headline, pair.all_phases = in_phase(sides[series], main, estimator, probed)
            value = lambda values: pair_value(values, estimator)  # noqa: E731
            pair.ratio, pair.run_values, pair.short_runs = over_runs(headline, config.runs, value)
            pair.runs = list(pair.run_values.values())
            pair.by_phase = by_phase(values)
            pair.by_state = by_state(sides[series], config.runs, value) if probed else {}
            pair.placement_spread = placement_spread(pair.run_values, headline)
        control = config.pairs.get(manifests.control(config.manifest))
        if control and control.ratio and control.ratio.low is not None:
            config.resolution = max(abs(control.ratio.low - 1), abs(control.ratio.high - 1))
        for pair in config.pairs.values():
            if pair.ratio:
                pair.phases_differ = phases_differ(pair.by_phase, pair.ratio.half_width, config.resolution)
        config.sweep = sweep_of(config)
    for phase in phases:
        phase.seconds = sum(sum(r.ticks) / (configurations[r.configuration].hz or 1)
                            for r in every_round if r.valid and r.phase == phase.label)
    share = (max(p.rounds for p in phases) / len(every_round)) if phases else None
    told = [r for r in every_round if r.state is not None]
    shared_share = sum(r.state == SHARED for r in told) / len(told) if told else None
    return Summary(configurations, phases, full_clock, main, usual_ports, share, estimator, probed,
                   shared_share)


def verdict(pair, resolution):
    """What a row's ratio to its floor says, never claiming a difference the control cannot
    resolve."""
    if pair.ratio is None:
        return "no rounds"
    if pair.ratio.low is None:
        return "too few runs for an interval"
    above, below = pair.ratio.low - 1, 1 - pair.ratio.high
    margin = resolution or 0.0
    if above > margin:
        return f"{pair.ratio.median - 1:.0%} above its floor"
    if below > margin:
        return f"{1 - pair.ratio.median:.0%} below its floor"
    return "at its floor, within the resolution"
