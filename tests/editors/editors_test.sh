#!/usr/bin/env bash
# The grain filter in the real editors from Debian, Kdenlive and Shotcut,
# after scripts/install-editors.sh has put the plug-in and their
# descriptions in place (all into a temporary home, and for Shotcut, which
# reads filters only beside its program, into a temporary copy of its
# program and filter folder, so nothing of this machine is touched):
#   1. each editor, started under Xvfb, loads the description into its list
#      of effects: Shotcut's log names every filter it adds to its list;
#      Kdenlive reads every description at start and logs those whose MLT
#      service is missing ("plugin not available") or that are not
#      well-formed ("Failed to parse file"), so it must have read ours and
#      rejected it for neither;
#   2. a project of each editor using the filter at mode 5, strengths 40/20
#      (as each editor stores them: kdenlive_project.xml.in is the project
#      Kdenlive 22.12 saved after the strengths were typed into its panel,
#      with the test clip in place of its clip) renders through melt, the
#      render path of both editors, to the same frames as ffmpeg's frei0r
#      filter with the same settings.
# Usage: tests/editors/editors_test.sh PATH/TO/tavrik.so
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
plugin=$(readlink -f "${1:-$root/build/frei0r/tavrik.so}")
failures=0 passes=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }

missing=()
for tool in kdenlive shotcut xvfb-run xauth dbus-run-session melt ffmpeg strace; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: missing ${missing[*]}: install with apt-get install --no-install-recommends kdenlive shotcut xvfb xauth dbus melt ffmpeg strace (scripts/test.sh does)" >&2
  exit 1
fi
[ -f "$plugin" ] || { echo "FAIL: no frei0r plug-in at $plugin" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrik-editors.XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
unset XDG_DATA_HOME XDG_CONFIG_HOME FREI0R_PATH MLT_REPOSITORY
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# The frei0r plug-ins MLT loads: ours from the user's folder, Debian's beside it.
export FREI0R_PATH="$HOME/.frei0r-1/lib:/usr/lib/frei0r-1"

# Shotcut finds its QML beside its program (../share/shotcut/qml): a copy of
# the program with a filter folder that holds Debian's filters and ours.
shotcut_root="$work/shotcut"
mkdir -p "$shotcut_root/bin" "$shotcut_root/share/shotcut/qml/filters"
cp "$(readlink -f "$(command -v shotcut)")" "$shotcut_root/bin/shotcut"
system_share=/usr/share/shotcut
for entry in "$system_share"/*; do
  [ "$(basename "$entry")" = qml ] || ln -s "$entry" "$shotcut_root/share/shotcut/"
done
for entry in "$system_share"/qml/*; do
  [ "$(basename "$entry")" = filters ] || ln -s "$entry" "$shotcut_root/share/shotcut/qml/"
done
for entry in "$system_share"/qml/filters/*; do ln -s "$entry" "$shotcut_root/share/shotcut/qml/filters/"; done

echo "== install-editors.sh"
if SHOTCUT_FILTERS_DIR="$shotcut_root/share/shotcut/qml/filters" bash "$root/scripts/install-editors.sh" "$plugin"; then
  pass "install-editors.sh"
else
  fail "install-editors.sh failed"
fi

# Both editors in one X server and one D-Bus session (Kdenlive quits
# without a session bus).
cat > "$work/editors.sh" <<'INNER'
set -u
work=$1
# wait_for FILE PATTERN SECONDS: until the pattern shows in the file.
wait_for() {
  local i
  for ((i = 0; i < $3 * 2; ++i)); do
    grep -q -F -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.5
  done
  return 1
}
"$work/shotcut/bin/shotcut" --noupgrade >"$work/shotcut.log" 2>&1 &
pid=$!
wait_for "$work/shotcut.log" "<MainWindow::open>" 60
kill -9 $pid; wait $pid 2>/dev/null
strace -f -e trace=openat -o "$work/kdenlive.strace" kdenlive >"$work/kdenlive.log" 2>&1 &
pid=$!
# The timeline's sound output is the last thing Kdenlive opens at start.
wait_for "$work/kdenlive.log" "sdl2_audio" 60 || wait_for "$work/kdenlive.log" "Could not detect package type" 1
sleep 2
kill -9 $pid; wait $pid 2>/dev/null
exit 0
INNER
echo "== Kdenlive and Shotcut under Xvfb"
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash "$work/editors.sh" "$work" >/dev/null 2>&1

if grep -q -F 'added filter "Grain (tavrik)"' "$work/shotcut.log"; then
  pass "Shotcut adds \"Grain (tavrik)\" to its filter list"
else
  fail "Shotcut did not list \"Grain (tavrik)\"; its log:"; grep -i -E 'tavrik|error|warning' "$work/shotcut.log" | head -20 >&2
fi
kdenlive_xml="$HOME/.local/share/kdenlive/effects/frei0r_tavrik.xml"
if ! grep -q 'plugin not available' "$work/kdenlive.log"; then
  fail "Kdenlive did not get as far as reading its effect descriptions; its log:"; tail -20 "$work/kdenlive.log" >&2
elif ! grep -q -F "\"$kdenlive_xml\"" "$work/kdenlive.strace"; then
  fail "Kdenlive did not read $kdenlive_xml"
elif grep -q -F "Failed to parse file \"$kdenlive_xml\"" "$work/kdenlive.log"; then
  fail "Kdenlive could not parse $kdenlive_xml (not well-formed XML)"
elif grep -q -i 'plugin not available: ".*tavrik' "$work/kdenlive.log"; then
  fail "Kdenlive read the description but MLT has no frei0r.tavrik (plug-in not found)"
else
  pass "Kdenlive reads $kdenlive_xml and finds frei0r.tavrik in MLT"
fi

echo "== projects rendered through melt against ffmpeg's frei0r filter"
w=64 h=48 frames=6
clip="$work/clip.avi"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v $frames \
  -c:v rawvideo -pix_fmt rgba "$clip" || fail "ffmpeg could not make the test clip"
ffmpeg -nostdin -loglevel error -y -i "$clip" -vf "frei0r=tavrik:0.714286|0.15625|0.078125" \
  -f rawvideo -pix_fmt rgba "$work/ffmpeg.rgba" || fail "ffmpeg's frei0r filter failed"
ffmpeg -nostdin -loglevel error -y -i "$clip" -f rawvideo -pix_fmt rgba "$work/clip.rgba" || fail "ffmpeg could not read the test clip"
render() {  # render TEMPLATE PROJECT OUTPUT
  sed -e "s|@DIR@|$work|g" -e "s|@CLIP@|$clip|g" -e "s|@W@|$w|g" -e "s|@H@|$h|g" \
      -e "s|@LAST@|$((frames - 1))|g" -e "s|@LEN@|$frames|g" -e "s|@OUT@|00:00:00.$(printf %03d $(((frames - 1) * 40)))|g" \
      "$1" >"$2"
  # MLT 7.12's avformat consumer now and then ends before its first frame
  # and writes nothing: only such an empty result is run again.
  local attempt
  for attempt in 1 2 3 4 5; do
    rm -f "$3"
    # Kdenlive's timeline runs on over a long black track; like Kdenlive's
    # render, ask for the clip's frames only.
    melt -quiet "$2" in=0 out=$((frames - 1)) -consumer "avformat:$3" f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 real_time=-1 \
      >"$3.log" 2>&1 </dev/null
    [ -s "$3" ] && return 0
  done
  return 1
}
expected=$((w * h * 4 * frames))
for editor in kdenlive shotcut; do
  case $editor in
    kdenlive) template="$here/kdenlive_project.xml.in" project="$work/project.kdenlive" ;;
    shotcut) template="$here/shotcut_project.mlt.in" project="$work/project.mlt" ;;
  esac
  out="$work/$editor.rgba"
  if ! render "$template" "$project" "$out"; then
    fail "melt rendered nothing from the $editor project"; cat "$out.log" >&2
  elif [ "$(stat -c %s "$out")" -ne "$expected" ]; then
    fail "the $editor project rendered $(stat -c %s "$out") bytes, not $frames frames ($expected bytes)"
  elif cmp -s "$out" "$work/ffmpeg.rgba"; then
    if cmp -s "$out" "$work/clip.rgba"; then
      fail "the $editor project rendered the clip without grain"
    else
      pass "the $editor project (mode 5, strengths 40/20) renders ffmpeg's frames"
    fi
  else
    fail "the $editor project's frames differ from ffmpeg's ($(cmp "$out" "$work/ffmpeg.rgba" | head -1))"
  fi
done

echo "editors: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
