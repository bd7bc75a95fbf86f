#!/usr/bin/env bash
# Installs the frei0r plug-in and the editors' descriptions of it, so that
# "Grain (tavrik)" shows in Kdenlive's effect list and Shotcut's filter list:
#   - the plug-in into ~/.frei0r-1/lib/ (MLT, and so both editors, and
#     ffmpeg look there for a user's own frei0r plug-ins);
#   - Kdenlive's effect description into its per-user data folder,
#     ${XDG_DATA_HOME:-~/.local/share}/kdenlive/effects/;
#   - Shotcut's filter folder into the filters folder beside its program,
#     /usr/share/shotcut/qml/filters/ for Debian's shotcut: Shotcut reads
#     filters from there only and has no per-user place, so this part is
#     system-wide and needs root.
# Usage: scripts/install-editors.sh [PLUGIN.so]   (default build/frei0r/tavrik.so)
# SHOTCUT_FILTERS_DIR names another Shotcut filters folder (a Shotcut of
# your own, or a test's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
plugin=${1:-$root/build/frei0r/tavrik.so}

if [ ! -f "$plugin" ]; then
  echo "install-editors: no plug-in at $plugin; build it first:" >&2
  echo "  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j4" >&2
  exit 1
fi

frei0r_dir="$HOME/.frei0r-1/lib"
mkdir -p "$frei0r_dir"
install -m 644 "$plugin" "$frei0r_dir/tavrik.so"
echo "frei0r plug-in:  $frei0r_dir/tavrik.so (for MLT, Kdenlive, Shotcut and ffmpeg of this user)"

kdenlive_dir="${XDG_DATA_HOME:-$HOME/.local/share}/kdenlive/effects"
mkdir -p "$kdenlive_dir"
install -m 644 "$root/editors/kdenlive/frei0r_tavrik.xml" "$kdenlive_dir/frei0r_tavrik.xml"
echo "Kdenlive effect: $kdenlive_dir/frei0r_tavrik.xml (restart Kdenlive; search its Effects list for \"grain\")"

if [ -n "${SHOTCUT_FILTERS_DIR:-}" ]; then
  shotcut_dir=$SHOTCUT_FILTERS_DIR
else
  shotcut_bin=$(command -v shotcut || true)
  if [ -n "$shotcut_bin" ]; then
    shotcut_bin=$(readlink -f "$shotcut_bin")
    shotcut_dir=$(dirname "$(dirname "$shotcut_bin")")/share/shotcut/qml/filters
  else
    shotcut_dir=/usr/share/shotcut/qml/filters
  fi
fi
if mkdir -p "$shotcut_dir/tavrik" 2>/dev/null && [ -w "$shotcut_dir/tavrik" ]; then
  install -m 644 "$root/editors/shotcut/tavrik/meta.qml" "$root/editors/shotcut/tavrik/ui.qml" "$shotcut_dir/tavrik/"
  echo "Shotcut filter:  $shotcut_dir/tavrik/ (system-wide: Shotcut has no per-user filters folder; restart Shotcut and search its Filters for \"grain\")"
else
  echo "install-editors: Shotcut reads filters only from $shotcut_dir, beside its program, and has no" >&2
  echo "  per-user place; writing there needs root: sudo cp -r $root/editors/shotcut/tavrik $shotcut_dir/" >&2
  echo "  The plug-in and Kdenlive's effect are installed." >&2
  exit 1
fi
