#!/usr/bin/env bash
# Times `tavrik apply` against ffmpeg doing the same job on the same clips,
# and prints wall time, CPU time (user + system) and the wall-time ratio
# tavrik / ffmpeg (below 1 means faster). YUV4MPEG2 from a file to
# /dev/null, clips made by ffmpeg's testsrc2:
#   1920x1080, 60 frames, and 3840x2160, 30 frames, each 8-bit and 10-bit 4:2:0.
# Jobs:
#   grain, modes 2 and 5: tavrik apply --mode M --luma 20 --chroma 10
#     against ffmpeg -vf noise=alls=20:allf=t+u (mode 2, uniform) or
#     noise=alls=20:allf=t (mode 5, Gaussian); at 10 bits ffmpeg converts to
#     its noise filter's format and back (format=yuv420p10le), as it must
#     to write the same format. Each at the programs' default threads, and
#     with one thread: tavrik --threads 1 against ffmpeg -threads 1
#     -filter_threads 1.
#   dither: tavrik apply --mode 1 --depth 8 on the 1080p 10-bit clip against
#     ffmpeg -threads 1 -filter_threads 1 -vf format=yuv420p.
#   encode: tavrik apply in.mp4 out.mp4 --mode 5 --luma 40 --chroma 20 (libx264
#     crf 16, tune grain, the audio copied) on 10 s of 1080p25 H.264 with
#     AAC, against ffmpeg -map 0 -c:a copy -vf noise=alls=12:allf=t with
#     the same encoder settings, both with their default threads: the
#     encoder dominates both (ENCODE_RUNS runs, default 3; ENCODE=0 skips it).
#   preview: tavrik preview of frame 290 of a 1080p H.264 clip (keyframes
#     every 250 frames) at three strengths, against ffmpeg -ss writing that
#     frame as a PNG; time and peak memory (PREVIEW=0 skips it).
#   signal: grain painted or signalled, on 3 s of 1280x720 testsrc2 at
#     --preset medium (mode 5, luma sd 2 codes): painted + libx264 crf 16
#     tune=grain, painted + libaom-av1 (tavrik's defaults: crf 16,
#     cpu-used 6), the clean picture + libaom-av1 with a film-grain table
#     (--grain-by-decoder), and the clean picture + libaom-av1 without
#     grain; size and time of each, one run (SIGNAL=0 skips it).
#   threads: tavrik's default thread count against --threads 1, on 200,000
#     frames of 2x2 and on the 1080p 8-bit clip (ratio default / one thread).
# Runs alternate between the two programs; each figure is the median of
# RUNS runs (default 5). SIZES=1080 or SIZES=2160 limits the sizes.
# Usage: scripts/bench_cli.sh [work-folder]   (default: build/bench-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh ffmpeg

runs=${RUNS:-5}
sizes=${SIZES:-"1080 2160"}
work=${1:-build/bench-cli}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target tavrik_cli tavrik >/dev/null
tool=$PWD/build/tavrik
mkdir -p "$work"
cd "$work"

make_clip() {  # name size frames pix_fmt
  [ -s "$1" ] && return
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=$2:rate=25" -frames:v "$3" \
    -pix_fmt "$4" -strict -1 "$1.part.y4m"
  mv "$1.part.y4m" "$1"
}

# "wall cpu" of a command in seconds (cpu: user + system of it and its
# children); its standard error goes to err.txt.
seconds() {
  local TIMEFORMAT='%3R %3U %3S' line
  line=$({ time "$@" 2>err.txt; } 2>&1) || { cat err.txt >&2; return 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$line"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

ffmpeg_job() {  # ffmpeg-thread-options input filter
  # shellcheck disable=SC2086
  ffmpeg -nostdin -loglevel error -y $1 -i "$2" -vf "$3" -strict -1 -f yuv4mpegpipe /dev/null
}

compare() {  # name input tavrik-options ffmpeg-thread-options ffmpeg-filter
  local name=$1 input=$2 options=$3 threads=$4 filter=$5 ours=() theirs=()
  for ((i = 0; i < runs; i++)); do
    # shellcheck disable=SC2086
    ours+=("$(seconds "$tool" apply -q $options "$input" /dev/null)")
    theirs+=("$(seconds ffmpeg_job "$threads" "$input" "$filter")")
  done
  local tw tc fw fc
  tw=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f1 | median)
  tc=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f2 | median)
  fw=$(printf '%s\n' "${theirs[@]}" | cut -d' ' -f1 | median)
  fc=$(printf '%s\n' "${theirs[@]}" | cut -d' ' -f2 | median)
  awk -v n="$name" -v tw="$tw" -v tc="$tc" -v fw="$fw" -v fc="$fc" \
    'BEGIN { printf "%-28s tavrik %6.3f s (cpu %6.3f s)  ffmpeg %6.3f s (cpu %6.3f s)  wall ratio %.2f\n",
             n, tw, tc, fw, fc, tw / fw }'
}

echo "$(nproc) processors; medians of $runs runs; wall ratio = tavrik / ffmpeg"
for size in $sizes; do
  case $size in
    1080) dims=1920x1080 frames=60 ;;
    2160) dims=3840x2160 frames=30 ;;
    *) echo "unknown size $size" >&2; exit 2 ;;
  esac
  make_clip "clip-${size}-8bit.y4m" "$dims" "$frames" yuv420p
  make_clip "clip-${size}-10bit.y4m" "$dims" "$frames" yuv420p10le
  for depth in 8 10; do
    clip="clip-${size}-${depth}bit.y4m"
    back=""
    [ "$depth" = 10 ] && back=",format=yuv420p10le"
    for mode in 2 5; do
      flags="t+u"
      [ "$mode" = 5 ] && flags="t"
      grain="--mode $mode --luma 20 --chroma 10"
      compare "${size}p ${depth}-bit mode $mode default" "$clip" "$grain" "" "noise=alls=20:allf=$flags$back"
      compare "${size}p ${depth}-bit mode $mode 1 thread" "$clip" "$grain --threads 1" \
        "-threads 1 -filter_threads 1" "noise=alls=20:allf=$flags$back"
    done
  done
done
case " $sizes " in
  *" 1080 "*)
    compare "1080p dither 10 to 8 bits" clip-1080-10bit.y4m "--mode 1 --depth 8 --threads 1" \
      "-threads 1 -filter_threads 1" "format=yuv420p" ;;
esac

encode_job() {
  if [ ! -s clip-h264.mp4 ]; then
    ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -f lavfi -i sine -t 10 \
      -c:v libx264 -crf 18 -pix_fmt yuv420p -c:a aac clip-h264.part.mp4
    mv clip-h264.part.mp4 clip-h264.mp4
  fi
  encode_ffmpeg() {
    ffmpeg -nostdin -loglevel error -y -i clip-h264.mp4 -map 0 -c:a copy -vf noise=alls=12:allf=t \
      -c:v libx264 -crf 16 -tune grain out.mp4
  }
  ours=() theirs=()
  for ((i = 0; i < ${ENCODE_RUNS:-3}; i++)); do
    ours+=("$(seconds "$tool" apply -q -y --mode 5 --luma 40 --chroma 20 clip-h264.mp4 out.mp4)")
    theirs+=("$(seconds encode_ffmpeg)")
    rm -f out.mp4
  done
  tw=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f1 | median)
  tc=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f2 | median)
  fw=$(printf '%s\n' "${theirs[@]}" | cut -d' ' -f1 | median)
  fc=$(printf '%s\n' "${theirs[@]}" | cut -d' ' -f2 | median)
  awk -v tw="$tw" -v tc="$tc" -v fw="$fw" -v fc="$fc" \
    'BEGIN { printf "%-28s tavrik %6.3f s (cpu %6.3f s)  ffmpeg %6.3f s (cpu %6.3f s)  wall ratio %.2f\n",
             "encode 250 frames H.264", tw, tc, fw, fc, tw / fw }'
}
[ "${ENCODE:-1}" = 0 ] || encode_job

# preview of frame 290 of a 1080p H.264 clip with ffmpeg's usual groups of
# pictures (a keyframe every 250 frames), at three strengths, against
# ffmpeg seeking to the same frame and writing it as a PNG; with each one's
# peak memory (PREVIEW=0 skips it).
preview_job() {
  if [ ! -s clip-h264-320.mp4 ]; then
    ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 320 \
      -c:v libx264 -pix_fmt yuv420p clip-h264-320.part.mp4
    mv clip-h264-320.part.mp4 clip-h264-320.mp4
  fi
  # Frame 290 at 25 frames a second starts at 11.6 s.
  ffmpeg_frame() { ffmpeg -nostdin -loglevel error -y -ss 11.6 -i clip-h264-320.mp4 -frames:v 1 ffmpeg-290.png; }
  # Peak resident memory in KiB of a program (not a shell function).
  peak() { /usr/bin/time -f %M -o peak.txt "$@" >/dev/null 2>&1 && cat peak.txt; }
  ours=() theirs=()
  for ((i = 0; i < runs; i++)); do
    ours+=("$(seconds "$tool" preview -i clip-h264-320.mp4 --frame 290 --strengths 20,40,80 -o preview-290.png)")
    theirs+=("$(seconds ffmpeg_frame)")
  done
  tw=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f1 | median)
  tc=$(printf '%s\n' "${ours[@]}" | cut -d' ' -f2 | median)
  fw=$(printf '%s\n' "${theirs[@]}" | cut -d' ' -f1 | median)
  fc=$(printf '%s\n' "${theirs[@]}" | cut -d' ' -f2 | median)
  tm=$(peak "$tool" preview -i clip-h264-320.mp4 --frame 290 --strengths 20,40,80 -o preview-290.png)
  fm=$(peak ffmpeg -nostdin -loglevel error -y -ss 11.6 -i clip-h264-320.mp4 -frames:v 1 ffmpeg-290.png)
  awk -v tw="$tw" -v tc="$tc" -v fw="$fw" -v fc="$fc" -v tm="$tm" -v fm="$fm" \
    'BEGIN { printf "%-28s tavrik %6.3f s (cpu %6.3f s)  ffmpeg %6.3f s (cpu %6.3f s)  wall ratio %.2f\n",
             "preview 1080p frame 290 x3", tw, tc, fw, fc, tw / fw;
             printf "%-28s tavrik %d MB  ffmpeg %d MB  ratio %.2f\n", "  peak memory", tm / 1024, fm / 1024, tm / fm }'
}
[ "${PREVIEW:-1}" = 0 ] || preview_job

# Painted against signalled grain: what each costs in bytes and time.
signal_job() {
  if [ ! -s clip-720.y4m ]; then
    ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 75 \
      -pix_fmt yuv420p clip-720.part.y4m
    mv clip-720.part.y4m clip-720.y4m
  fi
  one() {  # name output tavrik-options...
    local name=$1 out=$2 t
    shift 2
    t=$(seconds "$tool" apply -q "$@" clip-720.y4m "$out")
    awk -v n="$name" -v t="${t% *}" -v c="${t#* }" -v b="$(stat -c %s "$out")" \
      'BEGIN { printf "%-36s %8.3f MB  %7.1f s (cpu %7.1f s)\n", n, b / 1e6, t, c }'
  }
  echo "720p, 75 frames, --preset medium (mode 5, luma sd 2 codes)"
  one "painted + libx264 crf 16 tune=grain" painted-x264.mkv --preset medium --codec libx264
  one "painted + libaom-av1 crf 16" painted-av1.mkv --preset medium --codec libaom-av1
  one "table + libaom-av1 crf 16" table-av1.mkv --preset medium --grain-by-decoder
  one "no grain + libaom-av1 crf 16" clean-av1.mkv --mode 0 --codec libaom-av1
}
[ "${SIGNAL:-1}" = 0 ] || signal_job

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
    default+=("$(seconds "$tool" apply -q $options "$input" /dev/null | cut -d' ' -f1)")
    # shellcheck disable=SC2086
    one+=("$(seconds "$tool" apply -q --threads 1 $options "$input" /dev/null | cut -d' ' -f1)")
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
case " $sizes " in
  *" 1080 "*) threads_ratio 1080p clip-1080-8bit.y4m "--mode 2 --luma 20 --chroma 10" ;;
esac
