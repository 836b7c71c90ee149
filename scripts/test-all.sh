#!/usr/bin/env bash
# Builds every configuration with its tests and runs them all through CTest, then the report's
# own tests. Runs on past a failing part so that one run reports all of them; exits non-zero if
# any failed.
# Usage: scripts/test-all.sh [configuration...]   (default: all five, and the report)
set -uo pipefail
cd "$(dirname "$0")/.."

configurations=("$@")
report=0
if ((${#configurations[@]} == 0)); then
  configurations=(corobench-gnu-x86 corobench-gnu-x64 corobench-ms-x64 corobench-ms-x86 corobench-ms2010-x86)
  report=1
fi

# One Wine server for the whole run, stopped at the end whatever happens.
trap 'scripts/setup-wine.sh --stop' EXIT
scripts/setup-wine.sh || exit 1

failed=()
for configuration in "${configurations[@]}"; do
  echo "=== $configuration"
  if cmake --preset "$configuration" >/dev/null &&
     cmake --build --preset "$configuration" &&
     ctest --preset "$configuration"; then
    continue
  fi
  failed+=("$configuration")
done

# Debian's interpreter, which has matplotlib; another python3 may come first on PATH.
if ((report)); then
  echo "=== report"
  /usr/bin/python3 -m unittest discover -s tests/report -t . || failed+=(report)
fi

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "all passed: ${configurations[*]}$( ((report)) && echo " report")"
