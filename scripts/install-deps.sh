#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent:
# packages already present are left alone, and nothing is done when all are.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config
  libboost-dev
  libboost-thread-dev libboost-chrono-dev libboost-system-dev
  libboost-filesystem-dev libboost-date-time-dev libboost-regex-dev
  libboost-program-options-dev libboost-atomic-dev
  gsoap libgsoap-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev libbenchmark-dev libxml2-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
