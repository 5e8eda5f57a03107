#!/usr/bin/env bash
# The figures of a start-up benchmark (bench/qt/startup.sh, bench/win32/startup.sh) from its file
# of rounds, one "EMPTY_MS LAUNCHER_MS" line each: the median and the mean of each column, and the
# launcher's ratio to the empty window for both.
#
#   bench/startup_figures.sh FIGURES
set -euo pipefail
median() {  # column
  cut -d' ' -f"$1" "$figures" | sort -n |
    awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'
}
figures=$1
e=$(median 1)
l=$(median 2)
awk -v e="$e" -v l="$l" '
  {se += $1; sl += $2}
  END {
    printf "median     %-18.0f %.0f   (%.2fx, %d rounds)\n", e, l, l / e, NR
    printf "mean       %-18.0f %.0f   (%.2fx)\n", se / NR, sl / NR, sl / se
  }' "$figures"
