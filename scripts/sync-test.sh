#!/usr/bin/env bash
# The sync proof in full: two Syncthing instances on loopback sharing the database's folder,
# accountdb on both sides; scenario 1, scenario 2 once and scenario 3 RUNS times (20 unless
# given), with figures. Builds the tool and the test helper first (native preset).
# Usage: scripts/sync-test.sh [runs] [--seed N] [--keep]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
runs=20
if [ $# -gt 0 ] && [[ $1 =~ ^[0-9]+$ ]]; then
  runs=$1
  shift
fi
if ! command -v syncthing >/dev/null; then
  echo "sync-test: syncthing is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
fi
[ -f build/native/build.ninja ] || cmake --preset native >/dev/null
cmake --build --preset native -j2 --target accountdb store_child >/dev/null
exec /usr/bin/python3 tests/sync/sync_proof.py --scenario all --runs "$runs" \
  --accountdb build/native/accountdb --store-child build/native/tests/native/store_child "$@"
