#!/usr/bin/env bash
# Builds both Windows modules and writes the release archive
# dist/tavrik-VERSION-windows.zip: tavrik.auf (AviUtl, 32-bit), tavrik.auf2
# (AviUtl ExEdit2, 64-bit), the licence, the third-party notices and the
# user guide in Japanese and English (packaging/). The archive appears only
# when complete: it is written beside its final name and moved there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh

version=$(sed -n 's/^project(tavrik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "error: no version found in CMakeLists.txt (project(tavrik VERSION ...))" >&2
  exit 1
fi
missing=()
for file in LICENSE THIRD-PARTY.md packaging/guide-ja.txt packaging/guide-en.txt; do
  [ -f "$file" ] || missing+=("$file")
done
if ((${#missing[@]} > 0)); then
  echo "error: the archive needs ${missing[*]}, missing from the source tree" >&2
  exit 1
fi

jobs=$(nproc)
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win32 -j "$jobs" --target tavrik
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win64 -j "$jobs" --target tavrik_exedit2

name="tavrik-$version"
mkdir -p dist
stage=$(mktemp -d dist/.package.XXXXXX)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp build-win32/tavrik.auf build-win64/tavrik.auf2 LICENSE THIRD-PARTY.md "$stage/$name/"
# The guides with Windows line ends, for any text editor there.
for guide in guide-ja.txt guide-en.txt; do
  sed 's/\r*$/\r/' "packaging/$guide" > "$stage/$name/$guide"
done
(cd "$stage" && zip -q -X -r "$name-windows.zip" "$name")
mv "$stage/$name-windows.zip" "dist/$name-windows.zip"
echo "release archive: $PWD/dist/$name-windows.zip"
zip -sf "dist/$name-windows.zip"
