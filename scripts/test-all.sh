#!/usr/bin/env bash
# Builds every configuration (and the GNU-ABI twin of each Microsoft one) with its tests and runs
# them all through CTest, then the tests of the Wine scripts and the report's own tests. Where the
# kernel runs the 32-bit programs itself, their tests run a second time with Wine's 32-bit loader
# under qemu-i386 (COROBENCH_WINE_MODE=emulated, in a Wine state directory of its own), so that
# both ways of running them stay tested. Runs on past a failing part so that one run reports all of them;
# exits non-zero if any failed.
# Usage: scripts/test-all.sh [configuration...]   (default: all five, and the scripts and report)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

configurations=("$@")
report=0
if ((${#configurations[@]} == 0)); then
  configurations=(corobench-gnu-x86 corobench-gnu-x64 corobench-ms-x64 corobench-ms-x86 corobench-ms2010-x86)
  report=1
fi

# The tests run in directories of their own, so the Wine state is named by an absolute path.
wine_state=${COROBENCH_WINE_DIR:-build/wine}
[[ $wine_state == /* ]] || wine_state=$PWD/$wine_state
export COROBENCH_WINE_DIR=$wine_state
emulated_state=$wine_state-emulated

# One Wine server per state directory for the whole run, stopped at the end whatever happens.
trap 'scripts/setup-wine.sh --stop; COROBENCH_WINE_DIR=$emulated_state scripts/setup-wine.sh --stop' EXIT
# 64-bit configurations alone need nothing 32-bit.
mode=none
if [[ " ${configurations[*]}" == *-x86* ]]; then
  scripts/setup-wine.sh || exit 1
  mode=$(scripts/wine-run --mode) || exit 1
else
  scripts/setup-wine.sh --64 || exit 1
fi

# The Wine scripts' tests spend most of their time waiting on Wine programs and prefixes of their
# own, so they run beside the builds rather than after them; their output is shown at the end.
if ((report)); then
  scripts_log=$(mktemp) || exit 1
  /usr/bin/python3 -m unittest discover -s tests/scripts -t . >"$scripts_log" 2>&1 &
  scripts_pid=$!
fi

# A Microsoft configuration is built twice: in Microsoft mode, whose programs are checked as they
# are, and as its GNU-ABI twin, which runs the unit tests (GoogleTest needs a C++ library built for
# the ABI, and there is none for the Microsoft one here).
presets=()
for configuration in "${configurations[@]}"; do
  presets+=("$configuration")
  [[ $configuration == corobench-ms* ]] && presets+=("$configuration-gnu-abi")
done

# Those of the given background processes that are still running.
alive() {
  local pid
  for pid in "$@"; do kill -0 "$pid" 2>/dev/null && echo "$pid"; done
}

failed=()
built=()
for preset in "${presets[@]}"; do
  echo "=== $preset"
  if cmake --preset "$preset" >/dev/null &&
     cmake --build --preset "$preset"; then
    built+=("$preset")
    ctest --preset "$preset" && continue
  fi
  failed+=("$preset")
done

# The Microsoft-mode programs' end-to-end runs are the longest under qemu, the twins' the shortest:
# the twins go last so that they fill in beside the others.
emulated=()
for configuration in "${built[@]}"; do [[ $configuration == *-x86 ]] && emulated+=("$configuration"); done
for configuration in "${built[@]}"; do [[ $configuration == *-x86-gnu-abi ]] && emulated+=("$configuration"); done
if ((${#emulated[@]})) && [[ $mode != native ]]; then
  echo "=== the 32-bit programs ran under qemu-i386 already; no second, emulated run"
elif ((${#emulated[@]})); then
  # Each configuration's emulated run is mostly one program under qemu-i386, one core's work, so
  # two run side by side; each one's output is shown whole once it is done. The prefix is set up
  # first, once, rather than by whichever test comes first.
  echo "=== emulated (COROBENCH_WINE_MODE=emulated): ${emulated[*]}"
  if ! COROBENCH_WINE_MODE=emulated COROBENCH_WINE_DIR=$emulated_state scripts/setup-wine.sh; then
    failed+=("emulated set-up")
  else
    logs=$(mktemp -d) || exit 1
    pids=()
    for configuration in "${emulated[@]}"; do
      # (One may end between the look and the wait, and be gone when waited for: said nothing of.)
      while live=($(alive "${pids[@]}")) && ((${#live[@]} >= 2)); do wait -n "${live[@]}" 2>/dev/null; done
      ( COROBENCH_WINE_MODE=emulated COROBENCH_WINE_DIR=$emulated_state \
          ctest --preset "$configuration" >"$logs/$configuration.log" 2>&1
        echo $? >"$logs/$configuration.status" ) &
      pids+=($!)
    done
    wait "${pids[@]}"
    for configuration in "${emulated[@]}"; do
      echo "=== $configuration, emulated (COROBENCH_WINE_MODE=emulated)"
      cat "$logs/$configuration.log"
      [[ $(cat "$logs/$configuration.status" 2>/dev/null) == 0 ]] || failed+=("$configuration (emulated)")
    done
    rm -rf "$logs"
  fi
fi

# Debian's interpreter, which has matplotlib; another python3 may come first on PATH.
if ((report)); then
  echo "=== scripts"
  wait "$scripts_pid" || failed+=(scripts)
  cat "$scripts_log"
  rm -f "$scripts_log"
  echo "=== report"
  /usr/bin/python3 -m unittest discover -s tests/report -t . || failed+=(report)
fi

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "all passed: ${configurations[*]}$( ((report)) && echo " scripts report")"
