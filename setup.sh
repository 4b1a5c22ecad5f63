#!/usr/bin/env bash
# Set-up for a fresh Debian 12 machine (run as root, or with sudo available).
#   bash setup.sh run    install what is missing, build, open the sample document
#   bash setup.sh test   install what is missing, build with sanitizers, run every test
set -euo pipefail
cd "$(dirname "$0")"

mode="${1:-run}"
packages=(
  build-essential cmake ninja-build pkg-config python3
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev googletest libasio-dev
  xvfb xauth xdotool poppler-utils fonts-dejavu-core
)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # Node.js may come from elsewhere with its own npm; Debian's only when absent.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  npm ci --no-audit --no-fund
}

case "$mode" in
  run)
    install_missing
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVANE_TESTS=OFF -DBRIVANE_BENCH=OFF
    ninja -C build/release brivane
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      exec xvfb-run -a build/release/host/brivane docs/sample.md
    fi
    exec build/release/host/brivane docs/sample.md
    ;;
  test)
    install_missing
    cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIVANE_SANITIZE=ON
    ninja -C build/test
    export ASAN_OPTIONS="detect_leaks=0"
    # An X server for the unit tests that need a display; each end-to-end test
    # process starts one of its own.
    xvfb-run -a -s "-screen 0 1600x1200x24" \
      ctest --test-dir build/test --output-on-failure -j "$(nproc)" --timeout 300
    ;;
  *)
    echo "usage: bash setup.sh run|test" >&2
    exit 2
    ;;
esac
