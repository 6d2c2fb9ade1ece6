#!/usr/bin/env bash
# Installs every system and npm package that building, running and testing Hangrix needs.
# Safe to run any number of times: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libcpp-httplib-dev nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev sqlite3
  libpcre2-dev libpoppler-cpp-dev libzip-dev libpugixml-dev libfreexl-dev
  libhpdf-dev libcurl4-openssl-dev libsodium-dev libssl-dev libspdlog-dev libfmt-dev
  libutf8proc-dev qt6-base-dev qt6-qpa-plugins
  libgtest-dev libgmock-dev libbenchmark-dev
  poppler-utils qpdf fonts-dejavu-core
  chromium xvfb xauth xdotool curl ca-certificates
  # scripts/fuzz: libFuzzer comes with clang's runtime libraries
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from elsewhere than Debian (it brings its own npm); only add what is absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Browser tests: playwright-core drives the system's chromium; it never downloads a browser.
if [ -f tests/e2e/package.json ]; then
  if [ ! -d tests/e2e/node_modules/playwright-core ]; then
    (cd tests/e2e && npm ci --no-audit --no-fund 2>/dev/null || npm install --no-audit --no-fund)
  fi
fi
