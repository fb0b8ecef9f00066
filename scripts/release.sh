#!/usr/bin/env bash
# Builds a release of the program, signs it and writes the update manifest.
#
#   scripts/release.sh --key PATH --url-base URL [--new-key] [--notes TEXT] [--out DIR]
#
# --key       the minisign secret key (kept outside this repository); it must
#             be protected by a password, which minisign asks for
# --new-key   first make that key (minisign asks for its password twice) and
#             put its public key into data/update/qedrin-update.pub; programs
#             built with the old key will not accept this release
# --url-base  where the artefact will be served, e.g.
#             https://update.morvanite.kr/callcenter/
# Writes DIR (default build-release/out) with the program file and
# callcenter-update.json; upload both so the manifest sits at the address
# built into the program (QEDRIN_UPDATE_ENDPOINT).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)

key="" url_base="" notes="" out="" new_key=0
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --new-key) new_key=1; shift ;;
    --url-base) url_base=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "알 수 없는 옵션: $1" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] && [ -n "$url_base" ] || { sed -n '2,15p' "$0" >&2; exit 2; }
case "$(realpath -m "$key")/" in
  "$repo"/*) echo "비밀 열쇠는 저장소 밖에 두어야 합니다: $key" >&2; exit 1 ;;
esac
if [ "$new_key" = 1 ]; then
  [ ! -e "$key" ] || { echo "비밀 열쇠 파일이 이미 있습니다 (덮어쓰지 않습니다): $key" >&2; exit 1; }
  mkdir -p "$(dirname "$key")"
  pub_new=$(mktemp)
  trap 'rm -f "$pub_new"' EXIT
  # Without -W minisign asks for the password that protects the new key.
  (umask 077 && minisign -G -f -p "$pub_new" -s "$key")
  cp "$pub_new" data/update/qedrin-update.pub
  echo "새 열쇠를 만들었습니다: $key (공개 열쇠는 data/update/qedrin-update.pub 에 넣었습니다)" >&2
fi
[ -f "$key" ] || { echo "비밀 열쇠 파일이 없습니다: $key (새로 만들려면 --new-key)" >&2; exit 1; }
# A key without a password signs for whoever copies the file: refused. The
# key's second line starts "Ed" and then the password scheme, "Sc" (scrypt).
kdf=$(sed -n 2p "$key" | base64 -d 2>/dev/null | head -c 4 | tail -c 2 | od -An -c | tr -d ' ')
[ "$kdf" = "Sc" ] ||
  { echo "비밀 열쇠에 암호가 없습니다: $key (minisign -C -s \"$key\" 로 암호를 걸어 주세요)" >&2; exit 1; }
case "$url_base" in
  https://*) ;;
  *) echo "--url-base 는 https:// 주소여야 합니다: $url_base" >&2; exit 1 ;;
esac
url_base="${url_base%/}/"

bash scripts/setup.sh
(cd web && npm run --silent build)
build=build-release
# No tests in a release, and no way for the environment to redirect updates.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEDRIN_TESTS=OFF -DQEDRIN_BENCH=OFF \
  -DQEDRIN_UPDATE_TEST_OVERRIDE=OFF ${QEDRIN_UPDATE_ENDPOINT:+-DQEDRIN_UPDATE_ENDPOINT="$QEDRIN_UPDATE_ENDPOINT"}
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target qedrin

version=$(sed -n 's/^project(qedrin VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
platform="linux-$(uname -m)"
out=${out:-$build/out}
mkdir -p "$out"
artefact="qedrin-$version-$platform"
cp "$build/qedrin" "$out/$artefact"
strip --strip-debug --strip-unneeded "$out/$artefact"
rm -f "$out/$artefact.minisig"
minisign -S -s "$key" -m "$out/$artefact" -x "$out/$artefact.minisig" -t "qedrin $version $platform"
# The key must be the one the program trusts.
minisign -V -q -p data/update/qedrin-update.pub -m "$out/$artefact" -x "$out/$artefact.minisig" ||
  { echo "이 비밀 열쇠는 data/update/qedrin-update.pub 와 짝이 아닙니다" >&2; exit 1; }

VERSION=$version NOTES=$notes PLATFORM=$platform URL="$url_base$artefact" \
SIGNATURE=$(base64 -w0 "$out/$artefact.minisig") python3 - > "$out/callcenter-update.json" <<'PY'
import datetime, json, os
print(json.dumps({
    "version": os.environ["VERSION"],
    "notes": os.environ["NOTES"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {os.environ["PLATFORM"]: {"url": os.environ["URL"], "signature": os.environ["SIGNATURE"]}},
}, ensure_ascii=False, indent=2))
PY
echo "만들었습니다: $out/$artefact, $out/callcenter-update.json"
