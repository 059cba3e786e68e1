#!/bin/sh
# Adds the portable program folder's menu entry and icon for the current user, or takes them
# away again. The folder itself stays where it is; the entry names it by its full path.
#
# usage: ./install.sh --user            the menu entry and the icon into ~/.local/share
#        ./install.sh --user --remove   takes both away
set -eu

id=example.belvora_loto.BelvoraLoader
folder=$(cd "$(dirname "$0")" && pwd -P)
data=${XDG_DATA_HOME:-}
case $data in /*) ;; *) data=$HOME/.local/share ;; esac
applications=$data/applications
icons=$data/icons/hicolor
sizes="16 22 24 32 48 64 128 256"

usage() {
  echo "usage: $0 --user [--remove]" >&2
  exit 2
}

user=0
remove=0
for arg in "$@"; do
  case $arg in
    --user) user=1 ;;
    --remove) remove=1 ;;
    *) usage ;;
  esac
done
[ "$user" = 1 ] || usage

# Menus cache what they found; refreshing them is a courtesy, their absence no failure.
refresh() {
  command -v update-desktop-database >/dev/null 2>&1 &&
    update-desktop-database -q "$applications" 2>/dev/null || true
  command -v gtk-update-icon-cache >/dev/null 2>&1 &&
    gtk-update-icon-cache -q -t "$icons" 2>/dev/null || true
}

if [ "$remove" = 1 ]; then
  rm -f "$applications/$id.desktop" "$icons/scalable/apps/$id.svg"
  for size in $sizes; do
    rm -f "$icons/${size}x${size}/apps/$id.png"
  done
  refresh
  echo "install.sh: the menu entry and the icon are removed"
  exit 0
fi

[ -x "$folder/belvora-loader" ] || { echo "install.sh: no belvora-loader in $folder" >&2; exit 1; }

# The program's path as one quoted argument of Exec: inside the quotes a backslash goes before
# each of " ` $ \, and the value's own escaping then doubles every backslash; % is doubled.
exec_path=$(printf '%s' "$folder/belvora-loader" |
  sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')

mkdir -p "$applications" "$icons/scalable/apps"
install -m 0644 "$folder/belvora-loader.svg" "$icons/scalable/apps/$id.svg"
for size in $sizes; do
  mkdir -p "$icons/${size}x${size}/apps"
  install -m 0644 "$folder/icons/$size.png" "$icons/${size}x${size}/apps/$id.png"
done
entry=$(mktemp "$applications/.$id.XXXXXX")
trap 'rm -f "$entry"' EXIT
sed -e "s|^Exec=.*|Exec=\"$(printf '%s' "$exec_path" | sed 's/[|&\\]/\\&/g')\"|" \
  -e "s|^TryExec=.*||" "$folder/$id.desktop" >"$entry"
chmod 0644 "$entry"
mv "$entry" "$applications/$id.desktop"
trap - EXIT
refresh
echo "install.sh: menu entry $applications/$id.desktop"
