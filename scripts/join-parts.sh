#!/usr/bin/env bash
# Joins parts made with `tavrik apply --frames A:B` into the whole run.
# Usage: join-parts.sh [--streams-from IN] OUT PART...
#   PART...   the parts in the order of their frames (name them by their
#             first frame, zero-padded, and a glob gives that order)
#   OUT       .y4m or -: YUV4MPEG2 parts, joined as the first part's header
#             and every part's frames (byte for byte the whole run)
#             any other name: video files, joined with ffmpeg's concat
#             demuxer, packets copied; each part's own timestamps place it
#   --streams-from IN  (video files) the audio, subtitles, chapters and
#             metadata of IN, the whole input, added to the joined video
# See docs/segments.md.
set -euo pipefail

streams_from=""
if [ "${1:-}" = "--streams-from" ]; then
  streams_from=$2
  shift 2
fi
if [ $# -lt 2 ]; then
  echo "usage: join-parts.sh [--streams-from IN] OUT PART..." >&2
  exit 2
fi
out=$1
shift

if [ "$out" = - ] || [ "${out%.y4m}" != "$out" ]; then
  # Every part is a YUV4MPEG2 stream with the same header line; the frames
  # follow it.
  header=$(head -n 1 -- "$1")
  for part in "$@"; do
    if [ "$(head -n 1 -- "$part")" != "$header" ]; then
      echo "join-parts.sh: $part has another header than $1: not parts of one run" >&2
      exit 1
    fi
  done
  target=/dev/stdout
  [ "$out" = - ] || target=$out
  { head -n 1 -- "$1"; for part in "$@"; do tail -n +2 -- "$part"; done; } > "$target"
  exit 0
fi

command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null ||
  { echo "join-parts.sh: needs ffmpeg and ffprobe" >&2; exit 1; }
list=$(mktemp "${TMPDIR:-/tmp}/join-parts-XXXXXX")
trap 'rm -f -- "$list"' EXIT
# A part keeps the timestamps of its frames in the whole video, but the
# container's duration runs from the video's start, which the concat
# demuxer would take as the part's length: each part but the last ends
# (outpoint) where the next one starts.
starts=()
for part in "$@"; do
  start=$(ffprobe -v error -select_streams v:0 -show_entries format=start_time -of csv=p=0 -- "$part")
  if [ -z "$start" ] || [ "$start" = N/A ]; then
    echo "join-parts.sh: $part has no start time (no video frames?)" >&2
    exit 1
  fi
  starts+=("$start")
done
parts=("$@")
for i in "${!parts[@]}"; do
  path=$(realpath -- "${parts[i]}")
  printf "file '%s'\n" "${path//\'/\'\\\'\'}"
  if [ $((i + 1)) -lt ${#parts[@]} ]; then
    printf 'outpoint %s\n' "${starts[i + 1]}"
  fi
done > "$list"
# The concat demuxer starts the join at time 0: it is put back at the first
# part's start, where the whole run's video starts (and the input's other
# streams, when added, stay in step with it).
if [ -n "$streams_from" ]; then
  ffmpeg -nostdin -v error -n -copyts -itsoffset "${starts[0]}" -f concat -safe 0 -i "$list" -i "$streams_from" \
    -map 0:v -map 1 -map -1:v -map_chapters 1 -map_metadata 1 -c copy "$out"
else
  ffmpeg -nostdin -v error -n -copyts -itsoffset "${starts[0]}" -f concat -safe 0 -i "$list" -c copy "$out"
fi
