#!/usr/bin/env bash
# Installs what building, running and testing Sonvedra needs on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev librtmidi-dev libasound2-dev
  jackd2 libjack-jackd2-dev
  googletest libgtest-dev
  fonts-liberation2
  xvfb xauth
  desktop-file-utils appstream dpkg-dev
  clang-14 libclang-rt-14-dev clang-format-14
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  # jackd2 asks about real-time priority; the default (no) is what the tests want.
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
