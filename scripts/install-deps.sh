#!/usr/bin/env bash
# Installs the Debian and npm packages Hangrix needs; only what is missing, so it is safe to run
# any number of times.
#   scripts/install-deps.sh            building and running (scripts/run)
#   scripts/install-deps.sh --package  adds what cpack needs to make the .deb packages
#   scripts/install-deps.sh --test     adds what the tests, the benchmarks and the package test
#                                      need (scripts/test), packaging included
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '2,7s/^# \{0,1\}//p' "$0"
}

want_package=0
want_test=0
for arg in "$@"; do
  case "$arg" in
    --test) want_test=1 want_package=1 ;;
    --package) want_package=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "install-deps.sh: unknown option '$arg'" >&2; usage >&2; exit 2 ;;
  esac
done

# Building the programs (tests and benchmarks off) and what they use at run time: DejaVu Sans
# Droid Sans Fallback (Chinese, Japanese) and Nanum Gothic (Korean) for characters outside the
# PDF base fonts,
# FriBidi for right-to-left text in reports, the Qt platform plugins for the tray.
RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libmicrohttpd-dev zlib1g-dev nlohmann-json3-dev libsqlite3-dev
  libpcre2-dev libpoppler-cpp-dev libzip-dev libpugixml-dev libfreexl-dev
  libhpdf-dev libcurl4-openssl-dev libsodium-dev libssl-dev libspdlog-dev libfmt-dev
  libutf8proc-dev qt6-base-dev qt6-qpa-plugins fonts-dejavu-core xdg-utils ca-certificates
  fonts-droid-fallback fonts-nanum libfribidi-dev
  libpq-dev
)
# cpack's DEB generator: dpkg-shlibdeps (dpkg-dev) and `file` work out the dependencies.
PACKAGE_PACKAGES=(dpkg-dev file)
# The tests: GoogleTest, the benchmarks, clang for the fuzzers, the format and tidy checks, the
# PostgreSQL server for the endpoint tests on the second store (scripts/pg-cluster), the
# PDF checks, the launcher's X server tests and the browser tests.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev clang clang-14 libclang-rt-14-dev sqlite3
  clang-format-14 clang-tidy-14
  poppler-utils qpdf
  chromium xvfb xauth xdotool curl
  # bench/peer: the Flask + gunicorn peer the task list's request rate is measured against
  python3-flask gunicorn
  # the calendar feed's tests parse it with a real iCalendar reader
  python3-icalendar
  postgresql
)

wanted=("${RUN_PACKAGES[@]}")
[ "$want_package" = 1 ] && wanted+=("${PACKAGE_PACKAGES[@]}")
[ "$want_test" = 1 ] && wanted+=("${TEST_PACKAGES[@]}")

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "$want_test" = 1 ]; then
  # Node.js may come from elsewhere than Debian (then it brings its own npm): add only what is
  # absent.
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "install-deps.sh: missing packages: ${missing[*]}" >&2
      echo "install-deps.sh: run this as root, or install sudo, to install them" >&2
      exit 1
    fi
    SUDO=(sudo)
  fi
  echo "install-deps.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update
  "${SUDO[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

[ "$want_test" = 1 ] || exit 0

# Browser tests: playwright-core drives Debian's chromium; it never downloads a browser. The
# Node.js here must satisfy the locked playwright-core's `engines` field, or every browser test
# would fail at start.
e2e=tests/e2e
node_ok=$(node -e '
  const lock = require(process.argv[1]);
  const pw = lock.packages["node_modules/playwright-core"];
  const range = (pw.engines && pw.engines.node) || ">=0";
  const m = /^>=\s*(\d+)/.exec(range);
  if (!m) { console.log(`unknown ${range} ${pw.version}`); process.exit(0); }
  const have = Number(process.versions.node.split(".")[0]);
  console.log(`${have >= Number(m[1]) ? "yes" : "no"} ${range} ${pw.version}`);
' "$PWD/$e2e/package-lock.json")
read -r verdict range pw_version <<<"$node_ok"
if [ "$verdict" != yes ]; then
  echo "install-deps.sh: the browser tests need Node.js $range (playwright-core $pw_version);" \
    "this machine has Node.js $(node --version) at $(command -v node)." >&2
  echo "install-deps.sh: install a Node.js of that version (Debian 12's nodejs is 18), then" \
    "run this again." >&2
  exit 1
fi

installed_version=$(node -e '
  try { console.log(require(process.argv[1]).version); } catch { console.log("none"); }
' "$PWD/$e2e/node_modules/playwright-core/package.json")
# axe-core (the accessibility checks of the browser tests) comes with the same npm ci.
axe_installed=$(node -e '
  try { require(process.argv[1]); console.log("yes"); } catch { console.log("no"); }
' "$PWD/$e2e/node_modules/axe-core/package.json")
if [ "$installed_version" != "$pw_version" ] || [ "$axe_installed" != yes ]; then
  echo "install-deps.sh: npm ci in $e2e (playwright-core $pw_version)"
  (cd "$e2e" && npm ci --no-audit --no-fund --engine-strict)
fi
