#!/usr/bin/env bash
# Times `tavrik apply` against ffmpeg doing the same job on the same clips,
# and prints the wall-time ratios (tavrik / ffmpeg; below 1 means faster):
#   grain:  tavrik apply --mode 2 --luma 20 --chroma 10 on 8-bit 4:2:0
#           against ffmpeg -threads 1 -filter_threads 1 -vf noise=alls=20:allf=t+u
#   dither: tavrik apply --mode 1 --depth 8 on 10-bit 4:2:0
#           against ffmpeg -threads 1 -filter_threads 1 -vf format=yuv420p
#   encode: tavrik apply in.mp4 out.mp4 --mode 5 --luma 40 --chroma 20 (libx264
#           crf 16, tune grain, the audio copied) on 10 s of 1080p25 H.264 with
#           AAC, against ffmpeg -map 0 -c:a copy -vf noise=alls=12:allf=t with
#           the same encoder settings, both with their default threads: the
#           encoder dominates both
# The grain and dither clips are 60 frames of 1920x1080 made by ffmpeg's
# testsrc2. Runs alternate between the two programs; each figure is the
# median of RUNS runs (default 5; ENCODE_RUNS, default 3, for the encode
# job). The grain and dither jobs write .y4m output to a file in the work
# folder.
# Then tavrik's default thread count against --threads 1, on 200,000
# frames of 2x2 and on the 1080p clip (ratio default / one thread).
# Usage: scripts/bench_cli.sh [work-folder]   (default: build/bench-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh ffmpeg

runs=${RUNS:-5}
work=${1:-build/bench-cli}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target tavrik_cli tavrik >/dev/null
tool=$PWD/build/tavrik
mkdir -p "$work"
cd "$work"

make_clip() {  # name pix_fmt
  [ -s "$1" ] && return
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 60 \
    -pix_fmt "$2" -strict -1 "$1.part.y4m"
  mv "$1.part.y4m" "$1"
}
make_clip clip-8bit.y4m yuv420p
make_clip clip-10bit.y4m yuv420p10le
if [ ! -s clip-h264.mp4 ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine -t 10 \
    -c:v libx264 -crf 18 -pix_fmt yuv420p -c:a aac clip-h264.part.mp4
  mv clip-h264.part.mp4 clip-h264.mp4
fi

# Wall time of a command in seconds; its output file is removed afterwards.
seconds() {
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  rm -f out.y4m out.mp4
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ffmpeg_job() {  # input filter
  ffmpeg -nostdin -loglevel error -y -threads 1 -filter_threads 1 -i "$1" -vf "$2" -f yuv4mpegpipe out.y4m
}

compare() {  # name input tavrik-options ffmpeg-filter
  local name=$1 input=$2 options=$3 filter=$4 ours=() theirs=()
  for ((i = 0; i < runs; i++)); do
    # shellcheck disable=SC2086
    ours+=("$(seconds "$tool" apply -q $options "$input" out.y4m)")
    theirs+=("$(seconds ffmpeg_job "$input" "$filter")")
  done
  local t f
  t=$(printf '%s\n' "${ours[@]}" | median)
  f=$(printf '%s\n' "${theirs[@]}" | median)
  awk -v n="$name" -v t="$t" -v f="$f" -v r="$runs" \
    'BEGIN { printf "%-7s tavrik %.3f s, ffmpeg %.3f s (medians of %d): ratio %.2f\n", n, t, f, r, t / f }'
}

echo "60 frames of 1920x1080, $(nproc) processors, tavrik with its default threads"
compare grain clip-8bit.y4m "--mode 2 --luma 20 --chroma 10" "noise=alls=20:allf=t+u"
compare dither clip-10bit.y4m "--mode 1 --depth 8" "format=yuv420p"

encode_ffmpeg() {
  ffmpeg -nostdin -loglevel error -y -i clip-h264.mp4 -map 0 -c:a copy -vf noise=alls=12:allf=t \
    -c:v libx264 -crf 16 -tune grain out.mp4
}
ours=() theirs=()
for ((i = 0; i < ${ENCODE_RUNS:-3}; i++)); do
  ours+=("$(seconds "$tool" apply -q --mode 5 --luma 40 --chroma 20 clip-h264.mp4 out.mp4)")
  theirs+=("$(seconds encode_ffmpeg)")
done
t=$(printf '%s\n' "${ours[@]}" | median)
f=$(printf '%s\n' "${theirs[@]}" | median)
awk -v t="$t" -v f="$f" -v r="${ENCODE_RUNS:-3}" \
  'BEGIN { printf "encode  tavrik %.3f s, ffmpeg %.3f s (medians of %d, 250 frames of 1080p H.264 to H.264): ratio %.2f\n", t, f, r, t / f }'

# The default thread count against one thread on frames too small to share
# out: 200,000 frames of 2x2 (the default must not be slower), and on the
# 1080p clip (where the threads pay).
make_tiny() {
  [ -s tiny.y4m ] && return
  python3 - <<'PY'
frames = 200000
with open("tiny.y4m", "wb") as f:
    f.write(b"YUV4MPEG2 W2 H2 F25:1 Ip C420jpeg\n")
    f.write((b"FRAME\n" + bytes([128]) * 6) * frames)
PY
}
threads_ratio() {  # name input options
  local name=$1 input=$2 options=$3 default=() one=()
  for ((i = 0; i < runs; i++)); do
    # shellcheck disable=SC2086
    default+=("$(seconds "$tool" apply -q $options "$input" out.y4m)")
    # shellcheck disable=SC2086
    one+=("$(seconds "$tool" apply -q --threads 1 $options "$input" out.y4m)")
  done
  local d o
  d=$(printf '%s\n' "${default[@]}" | median)
  o=$(printf '%s\n' "${one[@]}" | median)
  awk -v n="$name" -v d="$d" -v o="$o" -v r="$runs" \
    'BEGIN { printf "%-7s default threads %.3f s, --threads 1 %.3f s (medians of %d): ratio %.2f\n", n, d, o, r, d / o }'
}
make_tiny
echo "tavrik's default threads against --threads 1"
threads_ratio tiny tiny.y4m "--mode 2 --luma 20 --chroma 10"
threads_ratio 1080p clip-8bit.y4m "--mode 2 --luma 20 --chroma 10"
