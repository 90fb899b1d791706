#!/usr/bin/env bash
# Installs what building and running Parcelwren needs on Debian 12 (and,
# with --test, what its tests and benchmarks need too): Debian packages
# through apt, front-end packages through npm. Safe to run again: it only
# installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and running the program.
APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libfmt-dev libbrotli-dev libsecret-1-dev libglib2.0-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libzip-dev libcups2-dev libpoppler-cpp-dev libqpdf-dev
  libcairo2-dev libfreetype-dev libqrencode-dev libsodium-dev
)
# The tests and benchmarks: GoogleTest, Google Benchmark, a private Secret
# Service and CUPS, the window under Xvfb, Chromium for the browser tests,
# the command-line tools the tests read their results with, and zlib for the
# compressed sample PDFs they write.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus gnome-keyring xvfb xauth chromium
  sqlite3 brotli cups cups-client poppler-utils minisign zip zlib1g-dev
)
WITH_TESTS=0
if [ "${1:-}" = "--test" ]; then WITH_TESTS=1; APT_PACKAGES+=("${TEST_PACKAGES[@]}"); fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installiere Debian-Pakete: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Node.js with its npm: keep the one the machine has; Debian's when there is none.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi

# A German locale for the tests (catches number formatting that follows the locale).
if [ "$WITH_TESTS" = 1 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if ! dpkg-query -W -f='${Status}' locales 2>/dev/null | grep -q "install ok installed"; then
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends locales
  fi
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi

# Front-end packages (Vite, Preact, TypeScript, fonts, the browser-test driver).
if [ -f ui/package.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
