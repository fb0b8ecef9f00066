#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine. Idempotent:
# a second run installs nothing. Used by the README's commands and by CI.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev nlohmann-json3-dev libsqlite3-dev sqlite3 hyperfine libpcre2-dev libicu-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev libzip-dev libbrotli-dev libfmt-dev
  ffmpeg chromium fonts-noto-cjk python3 python3-venv curl ca-certificates xdg-utils
  python3-numpy python3-soundfile strace
  # signing and checking update fixtures in the tests and the release script
  minisign
  # native windows (an optional build feature) and their tests under Xvfb
  libwebkit2gtk-4.1-dev xvfb xauth openbox xdotool x11-apps
  # playback of m4a, mp3, wav and ogg recordings in the native window, and of
  # AMR-WB ones (ugly)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-plugins-ugly
  # a desktop's graphics drivers, which the first-run check's report loads
  mesa-vulkan-drivers
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "설치할 패키지: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages: installed from the lock files, redone only when a lock changes.
for dir in web tests/e2e; do
  [ -f "$dir/package.json" ] || continue
  stamp="$dir/node_modules/.qedrin-lock-stamp"
  want=$(sha256sum "$dir/package.json" "$dir/package-lock.json" 2>/dev/null | sha256sum | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    if [ -f "$dir/package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    else
      (cd "$dir" && npm install --no-audit --no-fund --loglevel=error)
    fi
    echo "$want" > "$stamp"
  fi
done
