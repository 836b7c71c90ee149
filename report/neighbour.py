"""A neighbour on demand: a process that keeps a core busy and idle in random stretches, so that
"the machine was busy" becomes a run anyone can repeat. Not a timed test: a load to run a
report, or any benchmark, beside.

Each stretch lasts a time drawn log-uniformly between the two ends of `stretch` (so that short and
long ones are alike common) and is busy with the chance `busy`, idle otherwise, so that `busy` is
the share of the time spent working. A busy stretch mixes arithmetic (an integer recurrence) with
a stream through a buffer larger than the caches (block copies of `memory` MiB), or does one of
the two alone. It ends by itself after `seconds`, or when the process that started it is gone,
and on SIGTERM, SIGINT or SIGHUP. It prints "ready" once it can be ended so, and when it ends
one line of JSON with what it did: {"seconds", "busy_seconds", "stretches"}."""

import argparse
import json
import math
import os
import random
import signal
import sys
import time

WORKS = ("mixed", "arithmetic", "memory")
DEFAULTS = {"busy": 0.5, "stretch": (5.0, 200.0), "work": "mixed", "memory": 64, "seed": 1}
# The ends of what the options take: a stretch from a millisecond to ten seconds, a buffer that
# fits this machine's memory many times over.
STRETCH_MS = (1.0, 10000.0)
MEMORY_MIB = (1, 4096)
# Copied at a time, so that a busy stretch ends close to its time.
BLOCK = 1 << 20
LONGEST = 86400


def _number(text, kind, low, high, what):
    try:
        value = kind(text)
    except ValueError:
        raise ValueError(f"{what}: not a number: {text!r}") from None
    if not (math.isfinite(value) and low <= value <= high):
        raise ValueError(f"{what}: must be from {low:g} to {high:g}, not {text!r}")
    return value


def busy_share(text):
    value = _number(text, float, 0.0, 1.0, "busy")
    if value == 0:
        raise ValueError("busy: must be more than 0, not '0' (no neighbour at all is no --neighbour)")
    return value


def stretch_range(text):
    """'5-200': milliseconds from, to."""
    low, dash, high = text.partition("-")
    if not dash:
        raise ValueError(f"stretch: expected FROM-TO in milliseconds, not {text!r}")
    low = _number(low, float, *STRETCH_MS, "stretch")
    high = _number(high, float, *STRETCH_MS, "stretch")
    if low > high:
        raise ValueError(f"stretch: {low:g} is more than {high:g}")
    return low, high


def work_kind(text):
    if text not in WORKS:
        raise ValueError(f"work: one of {', '.join(WORKS)}, not {text!r}")
    return text


def memory_size(text):
    return _number(text, int, *MEMORY_MIB, "memory")


PARSERS = {"busy": busy_share, "stretch": stretch_range, "work": work_kind, "memory": memory_size,
           "seed": lambda text: _number(text, int, 0, 2 ** 32 - 1, "seed")}


def settings(text):
    """The neighbour's settings from 'busy=0.8,stretch=1-20,work=memory' (any of them; the
    others as by default); ValueError naming the one that is wrong."""
    found = dict(DEFAULTS)
    for item in filter(None, (part.strip() for part in text.split(","))):
        key, equals, value = item.partition("=")
        if not equals or key not in PARSERS:
            raise ValueError(f"expected NAME=VALUE with NAME one of {', '.join(PARSERS)}, not {item!r}")
        found[key] = PARSERS[key](value)
    return found


def arguments(found):
    """The command-line options that start the neighbour with these settings."""
    low, high = found["stretch"]
    return ["--busy", f"{found['busy']:g}", "--stretch", f"{low:g}-{high:g}", "--work", found["work"],
            "--memory", str(found["memory"]), "--seed", str(found["seed"])]


def stretches(generator, busy, low, high):
    """(busy or not, seconds) without end: lengths log-uniform from low to high milliseconds."""
    while True:
        seconds = math.exp(generator.uniform(math.log(low), math.log(high))) / 1000
        yield generator.random() < busy, seconds


def _arithmetic(x, count=2000):
    for _ in range(count):
        x = (x * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
    return x


def work(until, kind, source, target, state):
    """Busy until the monotonic clock reaches `until`."""
    views = memoryview(source), memoryview(target)
    while time.monotonic() < until:
        if kind != "memory":
            state["x"] = _arithmetic(state["x"])
        if kind != "arithmetic":
            at = state["at"]
            views[1][at:at + BLOCK] = views[0][at:at + BLOCK]
            state["at"] = (at + BLOCK) % len(source)


class Stop(Exception):
    pass


def _stop(signum, frame):
    raise Stop


def run(found, seconds, out=sys.stdout):
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, _stop)
    parent = os.getppid()
    started = time.monotonic()
    busy_seconds, count = 0.0, 0
    try:
        # Whoever started it may wait for this line: from here on a signal ends it with its
        # account, one that comes while the line is still being written too.
        print("ready", file=out, flush=True)
        size = found["memory"] << 20
        source, target = bytearray(os.urandom(BLOCK)) * (size // BLOCK), bytearray(size)
        state = {"x": found["seed"], "at": 0}
        for busy, length in stretches(random.Random(found["seed"]), found["busy"], *found["stretch"]):
            now = time.monotonic()
            if now - started >= seconds or os.getppid() != parent:
                break
            until = min(now + length, started + seconds)
            if busy:
                work(until, found["work"], source, target, state)
                busy_seconds += time.monotonic() - now
            else:
                time.sleep(max(0.0, until - now))
            count += 1
    except Stop:
        pass
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, signal.SIG_IGN)  # the line below is its last word, said whole
    print(json.dumps({"seconds": round(time.monotonic() - started, 3),
                      "busy_seconds": round(busy_seconds, 3), "stretches": count}), file=out, flush=True)
    return 0


def main(argv=None):
    def option(parse):
        def check(text):
            try:
                return parse(text)
            except ValueError as e:
                raise argparse.ArgumentTypeError(str(e)) from None
        return check

    parser = argparse.ArgumentParser(prog="scripts/neighbour", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--busy", type=option(busy_share), default=DEFAULTS["busy"],
                        help="share of the time spent working, above 0 and at most 1 (0.5)")
    parser.add_argument("--stretch", type=option(stretch_range), default=DEFAULTS["stretch"],
                        help="milliseconds a stretch lasts, FROM-TO (5-200)")
    parser.add_argument("--work", type=option(work_kind), default=DEFAULTS["work"],
                        help="mixed, arithmetic or memory (mixed)")
    parser.add_argument("--memory", type=option(memory_size), default=DEFAULTS["memory"],
                        help="MiB streamed through, more than the caches hold (64)")
    parser.add_argument("--seed", type=option(PARSERS["seed"]), default=DEFAULTS["seed"],
                        help="of the random stretches (1)")
    parser.add_argument("--seconds", type=option(lambda t: _number(t, float, 0.001, LONGEST, "seconds")),
                        default=3600, help="ends by itself after this long (3600)")
    args = parser.parse_args(argv)
    found = {key: getattr(args, key) for key in DEFAULTS}
    return run(found, args.seconds)
