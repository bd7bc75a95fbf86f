#!/usr/bin/env bash
# Installs the Debian packages that building and testing tavrik need, and
# only those that are missing (so a machine that has them all is left alone).
# Usage: install_deps.sh [extra-package ...]
set -euo pipefail

packages=(
  # compilers, build system, tests and benchmarks
  cmake make g++ libgtest-dev googletest libbenchmark-dev
  # the 32-bit Linux build, run through the emulator
  g++-multilib qemu-user
  # the Windows modules: tavrik.auf (32-bit) and tavrik.auf2 (64-bit)
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  # the release archive (scripts/package.sh)
  zip
  # the command-line host
  libpng-dev libcli11-dev pkg-config
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # the frei0r plug-in's header
  frei0r-plugins-dev
)
# Callers may name more, e.g. the test command adds ffmpeg and melt, the
# hosts its tests run.
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "error: missing Debian packages: ${missing[*]} (run as root, or install them)" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
