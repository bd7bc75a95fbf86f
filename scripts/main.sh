#!/usr/bin/env bash
# Builds both plug-in modules and says where they are.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win32 -j "$jobs"

echo
echo "Windows module (copy into the host's plug-in folder): $PWD/build-win32/tavrik.auf"
echo "Linux module:                                         $PWD/build/tavrik.so"
