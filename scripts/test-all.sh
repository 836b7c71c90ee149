#!/usr/bin/env bash
# Builds every configuration with its tests and runs them all through CTest. Runs on past a
# failing configuration so that one run reports all of them; exits non-zero if any failed.
# Usage: scripts/test-all.sh [configuration...]   (default: all five)
set -uo pipefail
cd "$(dirname "$0")/.."

configurations=("$@")
((${#configurations[@]})) ||
  configurations=(corobench-gnu-x86 corobench-gnu-x64 corobench-ms-x64 corobench-ms-x86 corobench-ms2010-x86)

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

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "all configurations passed: ${configurations[*]}"
