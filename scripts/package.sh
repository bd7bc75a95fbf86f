#!/usr/bin/env bash
# Builds both Windows modules and writes the release archive
# dist/tavrik-VERSION-windows.zip: tavrik.auf (AviUtl, 32-bit), tavrik.auf2
# (AviUtl ExEdit2, 64-bit), the licence, the third-party notices and the
# user guide in Japanese and English (packaging/); and the ExEdit2 package
# dist/tavrik-VERSION.au2pkg.zip, which ExEdit2 installs when it is dropped
# on its preview: Plugin/tavrik/ (the module and the licence files),
# Language/English.tavrik.aul2 (the English names of the filter, its items
# and its modes), package.ini and package.txt (shown at install). Each
# archive appears only when complete: it is written beside its final name
# and moved there. TAVRIK_DIST names another output folder than dist.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh

version=$(sed -n 's/^project(tavrik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "error: no version found in CMakeLists.txt (project(tavrik VERSION ...))" >&2
  exit 1
fi
missing=()
for file in LICENSE THIRD-PARTY.md packaging/guide-ja.txt packaging/guide-en.txt packaging/English.tavrik.aul2 \
            packaging/package.txt; do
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
dist=${TAVRIK_DIST:-dist}
mkdir -p "$dist"
stage=$(mktemp -d "$dist/.package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
# The modules ship stripped: the copies lose their symbol tables and debug
# sections (a third of the 64-bit module), while build-win32/ and
# build-win64/ keep theirs for the tests. Each copy is checked as the build
# checks the modules (format, exports, imports), and for a symbol left.
# Stripping writes a PE timestamp: the last commit's time (or the caller's
# SOURCE_DATE_EPOCH), so that the same sources give the same archives.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}"
i686-w64-mingw32-strip --strip-all -o "$stage/$name/tavrik.auf" build-win32/tavrik.auf
x86_64-w64-mingw32-strip --strip-all -o "$stage/$name/tavrik.auf2" build-win64/tavrik.auf2
cmake -DOBJDUMP=i686-w64-mingw32-objdump -DMODULE="$stage/$name/tavrik.auf" -P tests/check_windows_module.cmake
cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DMODULE="$stage/$name/tavrik.auf2" -DFORMAT=pei-x86-64 \
  "-DEXPORTS=GetFilterPluginTable;InitializePlugin;UninitializePlugin" -P tests/check_windows_module.cmake
for module in "i686-w64-mingw32-objdump $stage/$name/tavrik.auf" "x86_64-w64-mingw32-objdump $stage/$name/tavrik.auf2"; do
  read -r objdump file <<<"$module"
  if ! "$objdump" -t "$file" | grep -q '^no symbols$'; then
    echo "error: $file still has symbols after stripping" >&2
    exit 1
  fi
done
cp LICENSE THIRD-PARTY.md "$stage/$name/"
# The guides with Windows line ends, for any text editor there.
for guide in guide-ja.txt guide-en.txt; do
  sed 's/\r*$/\r/' "packaging/$guide" > "$stage/$name/$guide"
done
(cd "$stage" && zip -q -X -r "$name-windows.zip" "$name")
mv "$stage/$name-windows.zip" "$dist/$name-windows.zip"
echo "release archive: $dist/$name-windows.zip"
zip -sf "$dist/$name-windows.zip"

# The ExEdit2 package: text files UTF-8 with Windows line ends.
crlf() { sed 's/\r*$/\r/' "$1"; }
package="$stage/au2pkg"
mkdir -p "$package/Plugin/tavrik" "$package/Language"
# The module stripped, as in the archive above.
cp "$stage/$name/tavrik.auf2" THIRD-PARTY.md "$package/Plugin/tavrik/"
cp LICENSE "$package/Plugin/tavrik/LICENSE.txt"
crlf packaging/English.tavrik.aul2 > "$package/Language/English.tavrik.aul2"
sed "s/VERSION/$version/" packaging/package.txt | sed 's/\r*$/\r/' > "$package/package.txt"
printf '[package]\r\nid=tavrik\r\nname=tavrik\r\ninformation=tavrik %s: grain (uniform or Gaussian noise) and temporal dither\r\n' \
  "$version" > "$package/package.ini"
(cd "$package" && zip -q -X -r "../$name.au2pkg.zip" package.ini package.txt Plugin Language)
mv "$stage/$name.au2pkg.zip" "$dist/$name.au2pkg.zip"
echo "ExEdit2 package: $dist/$name.au2pkg.zip"
zip -sf "$dist/$name.au2pkg.zip"
