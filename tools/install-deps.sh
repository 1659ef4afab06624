#!/usr/bin/env bash
# Installs what Sonvedra needs on Debian 12, and only what is missing.
# Usage: tools/install-deps.sh [--test] [--ci]
#   (no flag)  building and running
#   --test     also the tests: GoogleTest, a JACK server, clang-format, ccache
#   --ci       also the rest of CI's proof: clang and its fuzzing runtime, the desktop-file,
#              AppStream and packaging tools, Xvfb, the reference JACK MIDI tools (and the GTK
#              peer monitor the monitor is measured beside), PipeWire and
#              its libjack, QEMU and what the ALSA guest is built from
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-translations-l10n librtmidi-dev libasound2-dev libjack-jackd2-dev
  fonts-liberation2
)
test_packages=(googletest libgtest-dev jackd2 clang-format-14 ccache)
ci_packages=(
  clang-14 libclang-rt-14-dev
  desktop-file-utils appstream dpkg-dev
  xvfb xauth
  jack-midi-clock gmidimonitor
  pipewire pipewire-bin pipewire-jack
  qemu-system-x86 busybox-static cpio kmod alsa-utils
)
for flag in "$@"; do
  case $flag in
    --test) packages+=("${test_packages[@]}") ;;
    --ci) packages+=("${test_packages[@]}" "${ci_packages[@]}") ;;
    *) echo "usage: $0 [--test] [--ci]" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  # jackd2 asks about real-time priority; the default (no) is what the tests want.
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
