#!/usr/bin/env bash
# Measures the figures the README records: clocks per transfer (clocks / 10,000,002) of every
# row of the x86-64 configurations, beside the reference costs, as the median of several runs
# made in turn on this machine. Usage: scripts/figures.sh [runs]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
configurations=(corobench-gnu-x64 corobench-ms-x64)
scripts/install-deps.sh test
for configuration in "${configurations[@]}"; do
  cmake --preset "$configuration" >/dev/null
  cmake --build --preset "$configuration" --target corobench corobench_reference >/dev/null
done

samples=$(mktemp)
trap 'rm -f "$samples"' EXIT
for ((run = 1; run <= runs; run++)); do
  for configuration in "${configurations[@]}"; do
    for program in "$configuration" corobench_reference; do
      # "label: x=value time=clocks clk ...": one sample per row that ran.
      scripts/wine-run "build/$configuration/$program.exe" |
        awk -v c="$configuration" -F' x=' '/ time= *[0-9]+ clk/ {
          split($2, f, /time= */); split(f[2], t, " ");
          printf "%s\t%s\t%.1f\n", c, $1, t[1] / 10000002 }' >>"$samples"
    done
  done
done

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $runs runs"
sort -t$'\t' -k1,1 -k2,2 -k3,3n "$samples" | awk -F'\t' '
  { key = $1 "\t" $2; n[key]++; v[key, n[key]] = $3; if (!(key in seen)) { seen[key] = 1; order[++k] = key } }
  END { for (i = 1; i <= k; i++) { key = order[i]; m = n[key];
          median = (m % 2) ? v[key, (m + 1) / 2] : (v[key, m / 2] + v[key, m / 2 + 1]) / 2;
          printf "%-18s %-20s %7.1f clk/transfer  (%s .. %s)\n", substr(key, 1, index(key, "\t") - 1),
                 substr(key, index(key, "\t") + 1), median, v[key, 1], v[key, m] } }'
