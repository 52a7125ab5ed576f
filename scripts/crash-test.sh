#!/usr/bin/env bash
# Runs the power-cut test (tests/crash) on both builds: builds what it needs (the native checker
# and tool, the Windows tool, each with its builds that leave a flush out), then every workload
# natively and under Wine. Last lines: the figures and the wall time; non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh >/dev/null
jobs=${JOBS:-2}
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs" --target crash_check
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs" --target accountdb crash_variants
exec /usr/bin/python3 tests/crash/crash_test.py --native build/native --windows build/windows "$@"
