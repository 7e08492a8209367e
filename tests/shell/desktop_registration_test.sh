#!/usr/bin/env bash
# Desktop registration: the install rules put the desktop entry, its icon
# (in the hicolor theme) and the pack type under share/ and rebuild the
# prefix's type database; with the prefix as a scratch XDG_DATA_HOME, the type
# is known by the ".quiravo" extension and, under another name, by the pack's
# magic, without a further step, and the desktop entry is the type's
# application.
#   desktop_registration_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" --component desktop > /dev/null

export XDG_DATA_HOME="$work/prefix/share" XDG_CONFIG_HOME="$work/config" XDG_DATA_DIRS=/usr/share
# xdg-mime asks GIO (which reads shared-mime-info) on a GNOME desktop, and a
# guesser that knows nothing of our type elsewhere.
export XDG_CURRENT_DESKTOP=GNOME
desktop="$XDG_DATA_HOME/applications/com.quiravo.free.desktop"
grep -qx 'Exec=quiravo %U' "$desktop"
grep -qx 'MimeType=application/x-quiravo-pack;' "$desktop"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -n "$icon" ] || { echo "FAIL: the desktop entry names no icon"; exit 1; }
# A themed name (no path, no image extension) found in the hicolor theme.
case "$icon" in */* | *.svg | *.png | *.xpm) echo "FAIL: the icon is not a theme name: $icon"; exit 1 ;; esac
found=$(find "$XDG_DATA_HOME/icons/hicolor" -path "*/apps/$icon.*" \( -name '*.svg' -o -name '*.png' \) | head -1)
[ -n "$found" ] || { echo "FAIL: no $icon in the hicolor theme"; exit 1; }
grep -q '<svg' "$found" || [ "${found##*.}" = png ] || { echo "FAIL: $found is no image"; exit 1; }

cd "$work"
printf 'QUIRAVO1\022\0\0\0\0\0\0\0{"v":1,"files":[]}' > x.quiravo
cp x.quiravo x.bin
printf 'not a pack\n' > y.bin
failures=0
expect() {  # file, wanted type
  local got
  got=$(xdg-mime query filetype "$1")
  if [ "$got" != "$2" ]; then echo "FAIL: $1 is $got, wanted $2"; failures=$((failures + 1)); fi
}
expect x.quiravo application/x-quiravo-pack
expect x.bin application/x-quiravo-pack
[ "$(xdg-mime query filetype y.bin)" != application/x-quiravo-pack ] || { echo "FAIL: y.bin taken for a pack"; failures=$((failures + 1)); }
got=$(xdg-mime query default application/x-quiravo-pack)
[ "$got" = com.quiravo.free.desktop ] || { echo "FAIL: the pack type opens with '$got'"; failures=$((failures + 1)); }
exit $failures
