import json
import random
import signal
import subprocess
import unittest
from pathlib import Path

from report import neighbour

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "neighbour"


def catches(pid, number):
    """Whether the process has a handler of its own for the signal (Linux's SigCgt mask)."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return False
    mask = next(int(line.split()[1], 16) for line in status.splitlines() if line.startswith("SigCgt:"))
    return bool(mask >> (number - 1) & 1)


class Settings(unittest.TestCase):
    def test_what_the_settings_take_and_refuse(self):
        defaults = dict(neighbour.DEFAULTS)
        cases = [
            # (text, settings or the words of the refusal)
            ("", defaults),
            ("busy=0.8", dict(defaults, busy=0.8)),
            (" busy=1 , stretch=1-20,work=memory,memory=256,seed=7 ",
             {"busy": 1.0, "stretch": (1.0, 20.0), "work": "memory", "memory": 256, "seed": 7}),
            ("busy=0", "more than 0"),
            ("busy=1.5", "from 0 to 1"),
            ("busy=nan", "from 0 to 1"),
            ("busy=half", "not a number"),
            ("stretch=20", "FROM-TO"),
            ("stretch=50-5", "50 is more than 5"),
            ("stretch=0.1-5", "from 1 to 10000"),
            ("work=video", "one of mixed, arithmetic, memory"),
            ("memory=0", "from 1 to 4096"),
            ("noise=1", "NAME=VALUE"),
            ("busy", "NAME=VALUE"),
        ]
        for text, expected in cases:
            with self.subTest(text):
                if isinstance(expected, dict):
                    self.assertEqual(neighbour.settings(text), expected)
                else:
                    with self.assertRaises(ValueError) as caught:
                        neighbour.settings(text)
                    self.assertIn(expected, str(caught.exception))

    def test_the_command_line_it_is_started_with_gives_the_same_settings(self):
        found = neighbour.settings("busy=0.25,stretch=2-30,work=arithmetic,memory=8,seed=3")
        args = neighbour.arguments(found)
        self.assertEqual(args, ["--busy", "0.25", "--stretch", "2-30", "--work", "arithmetic",
                                "--memory", "8", "--seed", "3"])
        named = dict(zip(args[::2], args[1::2]))
        self.assertEqual(neighbour.settings(",".join(f"{k[2:]}={v}" for k, v in named.items())), found)


class Stretches(unittest.TestCase):
    def test_busy_for_the_chosen_share_of_the_time_in_stretches_within_the_range(self):
        for busy in (0.2, 0.5, 0.8):
            with self.subTest(busy):
                drawn = neighbour.stretches(random.Random(5), busy, 5.0, 200.0)
                stretches = [next(drawn) for _ in range(20000)]
                seconds = [s for _, s in stretches]
                self.assertGreaterEqual(min(seconds), 0.005)
                self.assertLessEqual(max(seconds), 0.200)
                share = sum(s for working, s in stretches if working) / sum(seconds)
                self.assertAlmostEqual(share, busy, delta=0.02)
                # Log-uniform: as many stretches below the range's geometric middle as above.
                below = sum(s < (0.005 * 0.200) ** 0.5 for s in seconds) / len(seconds)
                self.assertAlmostEqual(below, 0.5, delta=0.02)


class Program(unittest.TestCase):
    def test_it_ends_by_itself_or_on_a_signal_and_says_what_it_did(self):
        done = subprocess.run([str(SCRIPT), "--seconds", "0.3", "--stretch", "1-10", "--memory", "4"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        ready, account = done.stdout.splitlines()
        self.assertEqual(ready, "ready")
        said = json.loads(account)
        self.assertGreater(said["stretches"], 0)
        self.assertLessEqual(said["busy_seconds"], said["seconds"])

        process = subprocess.Popen([str(SCRIPT), "--busy", "1", "--memory", "4"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(process.kill)
        self.assertEqual(process.stdout.readline(), "ready\n")
        self.assertTrue(catches(process.pid, signal.SIGTERM))
        process.send_signal(signal.SIGTERM)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, err)
        said = json.loads(out)
        self.assertEqual(said["busy_seconds"] > 0, said["stretches"] > 0)

    def test_wrong_options_are_refused_with_the_usage(self):
        for option in (["--busy", "2"], ["--work", "video"], ["--seconds", "inf"], ["--stretch", "9"]):
            with self.subTest(option):
                done = subprocess.run([str(SCRIPT), *option], capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, 2)
                self.assertIn("usage: scripts/neighbour", done.stderr)


if __name__ == "__main__":
    unittest.main()
