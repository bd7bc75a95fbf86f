#!/usr/bin/env bash
# Builds the plug-in modules (tavrik.auf, tavrik.auf2, the Linux and frei0r
# modules) and the command-line host, runs the host's
# demo (every mode on a built-in clip) and says where everything is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win32 -j "$jobs"
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win64 -j "$jobs"

echo
echo "Windows module (copy into the host's plug-in folder): $PWD/build-win32/tavrik.auf"
echo "64-bit ExEdit2 plug-in (see docs/exedit2.md):          $PWD/build-win64/tavrik.auf2"
echo "Linux module:                                         $PWD/build/tavrik.so"
echo "frei0r plug-in (ffmpeg, MLT, GStreamer):              $PWD/build/frei0r/tavrik.so"

# The main job: the built-in clip through all eight modes, with figures.
demo_dir="$PWD/build/demo"
echo
build/tavrik demo -y -o "$demo_dir"  # -y: replaces the files of an earlier run
echo
echo "Demo pictures and clips:                              $demo_dir (contact-sheet.png, mode*.y4m)"
echo "Command-line host:                                    $PWD/build/tavrik (see docs/cli.md)"
echo
echo "Release archive of both Windows modules:              bash scripts/package.sh"
echo
echo "Licence: MIT (LICENSE); what each build links or includes and under which licence: THIRD-PARTY.md"
