#!/usr/bin/env bash
# Runs every test: the 64-bit Windows module's tables, the 64-bit Linux
# build (which also runs that module through its PE loader), the 32-bit
# Windows module's tables, and the 32-bit build under the emulator (which
# also drives the 32-bit Windows module itself).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's wall time, printed at the end, to see where the run's time
# goes.
timings=""
stage_name=""
stage_start=$SECONDS
stage() {
  if [ -n "$stage_name" ]; then
    timings+=$(printf '%6d s  %s' $(( SECONDS - stage_start )) "$stage_name")$'\n'
  fi
  stage_name=$1
  stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

stage "Packages (apt-get installs what is missing)"
# ffmpeg makes real clips in every pixel layout for the command-line host;
# ffmpeg, melt and GStreamer (gst-launch-1.0, whose frei0r elements come
# with the "bad" plug-ins) are the hosts the frei0r plug-in is tested in;
# the README's GStreamer recipe encodes with x264enc, from the "ugly" ones.
# clang and its runtime libraries build the fuzz targets with libFuzzer.
# Kdenlive and Shotcut run under Xvfb (xauth for xvfb-run, dbus for the
# session bus Kdenlive needs, strace to see which descriptions it reads).
# aomenc (aom-tools) reads the film-grain tables of tavrik grain-table.
# wine64 runs tavrik.auf2 in a Windows test host of ours (auf2_wine_test).
# GNU parallel renders the parts of a split render side by side (cli_segments_test).
bash scripts/install_deps.sh ffmpeg melt gstreamer1.0-tools gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly clang libclang-rt-dev \
  kdenlive shotcut xvfb xauth dbus strace wine64 aom-tools parallel

jobs=$(nproc)
root=$PWD

# The 64-bit Windows module first: the native builds run it through the
# 64-bit PE loader (tests/pe_loader64/).
stage "64-bit Windows module (tavrik.auf2)"
cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-win64 -j "$jobs"
(cd build-win64 && ctest --output-on-failure)
win64_module="$root/build-win64/tavrik.auf2"

stage "64-bit Linux build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAVRIK_WIN64_MODULE="$win64_module" >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

stage "The frei0r plug-in in Kdenlive and Shotcut (under Xvfb)"
bash tests/editors/editors_test.sh build/frei0r/tavrik.so

stage "64-bit Linux build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIK_SANITIZE=ON \
      -DTAVRIK_WIN64_MODULE="$win64_module" >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs")

stage "Fuzz targets (libFuzzer with the sanitizers, a minute each, side by side)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRIK_FUZZ=ON \
  -DTAVRIK_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target filter_fuzz y4m_reader_fuzz convert_fuzz container_fuzz
# The fuzzers run for a fixed time on four processors; the 32-bit Windows
# module builds on the others meanwhile. Their report follows the build's.
bash fuzz/run_fuzzers.sh build-fuzz 60 >build-fuzz/fuzz-report.txt 2>&1 &
fuzz_pid=$!

stage "32-bit Windows module (tavrik.auf), built while the fuzzers run"
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
build_jobs=$(( jobs > 4 ? jobs - 4 : 1 ))
cmake --build build-win32 -j "$build_jobs"
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
echo "== Fuzz targets' report"
cat build-fuzz/fuzz-report.txt
[ "$fuzz_status" -eq 0 ] || exit "$fuzz_status"
stage "32-bit Windows module's tests"
(cd build-win32 && ctest --output-on-failure)

stage "32-bit Linux build (through qemu-i386)"
cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake -DCMAKE_BUILD_TYPE=Release \
      -DTAVRIK_WIN32_MODULE="$root/build-win32/tavrik.auf" >/dev/null
cmake --build build-i686 -j "$jobs"
(cd build-i686 && ctest --output-on-failure -j "$jobs")
stage ""
echo "== Every stage passed, in $(( SECONDS / 60 )) min $(( SECONDS % 60 )) s:"
printf '%s' "$timings"
