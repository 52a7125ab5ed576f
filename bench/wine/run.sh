#!/usr/bin/env bash
# Runs the Wine benchmarks of the real program (bench/wine/ui_bench.cpp) on their own Xvfb display
# and in their own Wine prefix, after building the Windows preset, --runs N times (default 5).
# Figures go to the terminal and to build/windows/bench-wine/report-K.txt; the last line gives the
# runs, how many met each target and the worst figures. Non-zero when a run missed a target.
# Other arguments are passed to wine_ui_bench (for instance --rebuilds 20 --signins 9).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build="$root/build/windows"
out="$build/bench-wine"
export WINEPREFIX="$root/build/bench-wineprefix"
export WINEDEBUG=${WINEDEBUG:--all}

runs=5
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --runs ]; then
    runs=${2:-}
    shift 2 || true
  else
    args+=("$1")
    shift
  fi
done
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "bench: --runs wants a positive count"
  exit 2
fi

# Obrellin_timed is the program built to write the moments the benchmark times.
cmake --preset windows >/dev/null &&
  cmake --build --preset windows -j "$(nproc)" --target Obrellin_timed wine_ui_bench >/dev/null || {
  echo "bench: the Windows build failed"
  exit 1
}

. "$root/tests/e2e/wine-session.sh"
if ! wine_session_start; then
  echo "bench: cannot start Xvfb on any display from :92 to :120"
  exit 1
fi
wine_session_prepare_prefix
rm -rf "$out"
mkdir -p "$out"
rc=0
probes_met=0 rows_met=0 probe_worst=0 rows_worst=0 probes_measured=no rows_measured=no
for k in $(seq 1 "$runs"); do
  echo "bench: run $k of $runs; Xvfb on $DISPLAY, Wine prefix $WINEPREFIX; $(nproc) cores, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1), load $(cut -d' ' -f1-3 /proc/loadavg)"
  mkdir -p "$out/work" "$out/shots-$k"
  LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 "$root/scripts/wine-run" "$build/bench/wine/wine_ui_bench.exe" \
    --program "$(winpath "$build/bench/wine/timed/Obrellin.exe")" \
    --work "$(winpath "$out/work")" \
    --shots "$(winpath "$out/shots-$k")" \
    --report "$(winpath "$out/report-$k.txt")" "${args[@]}" || rc=1
  for bmp in "$out/shots-$k"/*.bmp; do
    [ -e "$bmp" ] && convert "$bmp" "${bmp%.bmp}.png" 2>/dev/null && rm -f "$bmp"
  done
  rm -rf "$out/work"
  # result: probes <met|missed|-> <longest ms> first-rows <met|missed|-> <worst ms>
  read -r _ _ p_verdict p_worst _ r_verdict r_worst < <(grep -a '^result:' "$out/report-$k.txt" | tr -d '\r' | tail -n 1) || true
  [ "${p_verdict:--}" != - ] && probes_measured=yes
  [ "${r_verdict:--}" != - ] && rows_measured=yes
  [ "${p_verdict:-}" = met ] && probes_met=$((probes_met + 1))
  [ "${r_verdict:-}" = met ] && rows_met=$((rows_met + 1))
  probe_worst=$(awk -v a="$probe_worst" -v b="${p_worst:-0}" 'BEGIN { print (b > a ? b : a) }')
  rows_worst=$(awk -v a="$rows_worst" -v b="${r_worst:-0}" 'BEGIN { print (b > a ? b : a) }')
done
probes="every probe within 50 ms in $probes_met of $runs (longest $probe_worst ms)"
rows="first rows within 100 ms of the derivation's end in $rows_met of $runs (worst $rows_worst ms)"
[ $probes_measured = yes ] || probes="probes not measured"
[ $rows_measured = yes ] || rows="first rows not measured"
echo "bench: $runs runs; $probes; $rows; load now $(cut -d' ' -f1-3 /proc/loadavg)"
exit $rc
