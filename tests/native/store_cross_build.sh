#!/usr/bin/env bash
# A database written by the native accountdb opens in the Windows one under Wine, and the other
# way round (skipped when the Windows build is not there).
set -euo pipefail
native=$1
windows=$2
wine_run=$3
if [ ! -f "$windows" ]; then
  echo "no Windows build at $windows: skipped"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
# The tools speak English here (a Chinese run is checked at the end); UTF-8 keeps the Chinese
# file names intact on their way into Wine.
export LC_ALL=C.UTF-8
seeds=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../fuzz/corpus/open" && pwd)
win() { "$wine_run" "$windows" "$@" | tr -d '\r'; }
run_win() { win "$@"; }
run_native() { "$native" "$@"; }

# Written natively, read and extended on Windows.
"$native" create 原生.edb >/dev/null
printf '口令N1\nhttp://n.example/登录\n甲\n秘 1\n备注N\n' | "$native" add 原生.edb >/dev/null
printf '口令N1\n口令N1\n' | "$native" passwd 原生.edb >/dev/null
want=$(printf '1\thttp://n.example/登录\t甲\t秘 1\t备注N')
got=$(echo 口令N1 | win list 原生.edb)
[ "$got" = "$want" ] || { echo "the Windows build read: [$got], want [$want]"; exit 1; }
printf '口令N1\nhttp://w.example\n乙\n秘2\n\n' | win add 原生.edb >/dev/null
got=$(echo 口令N1 | "$native" list 原生.edb | tail -n 1)
[ "$got" = "$(printf '2\thttp://w.example\t乙\t秘2\t')" ] || { echo "native read back: [$got]"; exit 1; }

# Written on Windows, read natively.
win create 视窗.edb >/dev/null
printf '口令W1\nhttp://w.example/页\n丙\n秘3\n备注W\n' | win add 视窗.edb >/dev/null
printf '口令W1\n口令W1\n' | win passwd 视窗.edb >/dev/null
want=$(printf '1\thttp://w.example/页\t丙\t秘3\t备注W')
got=$(echo 口令W1 | "$native" list 视窗.edb)
[ "$got" = "$want" ] || { echo "the native build read: [$got], want [$want]"; exit 1; }
[ "$(echo 口令W1 | win info 视窗.edb | head -n 1)" = "视窗.edb: account database, format 3, access password: yes (Argon2id, memory 65536 KiB, passes 3, lanes 4, AES-256-GCM)" ]

# A version-1 file (PBKDF2) given a new password by either build becomes version 3 (identities
# and an Argon2id key).
for tool in native win; do
  cp "$seeds/protected-low.edb" v1-$tool.edb
  [ "$(echo fuzz | run_$tool info v1-$tool.edb | head -n 1)" = "v1-$tool.edb: account database, format 1, access password: yes (PBKDF2-HMAC-SHA256, 64 iterations, AES-256-GCM)" ]
  # The seed's values are raw texts, not field cipher texts: --force keeps them as they are.
  printf 'fuzz\n新口令\n新口令\n' | run_$tool passwd v1-$tool.edb --force >/dev/null
  [ "$(echo 新口令 | run_$tool info v1-$tool.edb | head -n 1)" = "v1-$tool.edb: account database, format 3, access password: yes (Argon2id, memory 65536 KiB, passes 3, lanes 4, AES-256-GCM)" ]
  [ "$(echo 新口令 | "$native" list v1-$tool.edb | wc -l)" = 3 ]
done
# A Chinese user interface language (Wine takes it from the locale) gives Chinese messages.
got=$(LC_ALL=zh_CN.UTF-8 "$wine_run" "$windows" info 没有.edb 2>&1 | tr -d '\r' || true)
[ "$got" = "accountdb: 没有.edb 不存在" ] || { echo "the Windows build in Chinese said: [$got]"; exit 1; }
echo "native -> Windows and Windows -> native: both files open and read the same; version 1 -> 2"
