#!/usr/bin/env bash
# The Debian package and the portable folder as a user meets them: scripts/package --deb builds
# both from the build folder; the package passes lintian, desktop-file-validate, appstreamcli and
# man's warnings; unpacked into a temporary root, its belvora-cli lists and downloads the tasks
# of a task list in the XDG configuration folder of a temporary home, against the archive
# replica, and writes nothing beside the program. The portable folder, read-only to an ordinary
# user, keeps that user's files in the per-user folders and says so once; its install.sh adds and
# removes the menu entry.
#
# usage: tests/packaging/check_package.sh ROOT BUILD
set -euo pipefail
root=${1:?project root}
build=${2:?build folder}
tmp=$(mktemp -d)
chmod 0755 "$tmp"
replica=""
trap '[ -n "$replica" ] && kill "$replica" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

"$root/scripts/package" --no-build --build-dir "$build" --deb --out "$tmp/dist" >/dev/null
deb=$(echo "$tmp"/dist/*.deb)
tarball=$(echo "$tmp"/dist/*.tar.gz)
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

echo "-- lintian"
lintian --fail-on error,warning "$deb"

mkdir -p "$tmp/root"
dpkg-deb -x "$deb" "$tmp/root"
id=example.belvora_loto.BelvoraLoader
echo "-- desktop-file-validate"
desktop-file-validate "$tmp/root/usr/share/applications/$id.desktop"
echo "-- appstreamcli validate"
appstreamcli validate --no-net --explain "$tmp/root/usr/share/metainfo/$id.metainfo.xml"
echo "-- man --warnings"
for page in belvora-cli belvora-loader; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$tmp/root/usr/share/man/man1/$page.1.gz" \
    2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page(1): $warnings"
done
if command -v systemd-analyze >/dev/null; then
  echo "-- systemd-analyze verify"
  # The units as installed, but starting the unpacked program.
  mkdir -p "$tmp/units" "$tmp/runtime"
  chmod 0700 "$tmp/runtime"
  for unit in belvora-loader-download.service belvora-loader-download.timer; do
    sed "s|/usr/bin/belvora-cli|$tmp/root/usr/bin/belvora-cli|" \
      "$tmp/root/usr/lib/systemd/user/$unit" >"$tmp/units/$unit"
  done
  XDG_RUNTIME_DIR="$tmp/runtime" systemd-analyze --user verify --man=no \
    "$tmp/units/belvora-loader-download.service" "$tmp/units/belvora-loader-download.timer"
fi
echo "-- bash completion"
completed=$(bash -c 'source "$1"; COMP_WORDS=(belvora-cli --config x d); COMP_CWORD=3
  _belvora_cli; echo "${COMPREPLY[*]}"' - "$tmp/root/usr/share/bash-completion/completions/belvora-cli")
[ "$completed" = "draws download" ] || fail "completion of d: $completed"
for size in 16 22 24 32 48 64 128 256; do
  png="$tmp/root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
  file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "icon $png: $(file -b "$png")"
done

echo "-- the unpacked package against the archive replica"
"$build/tools/archive-replica/archive-replica" --https --ca-out "$tmp/ca.pem" \
  --last-draw 5x36=7333 >"$tmp/url" &
replica=$!
for _ in $(seq 100); do [ -s "$tmp/url" ] && break; sleep 0.1; done
site=$(head -n 1 "$tmp/url")
[ -n "$site" ] || fail "the archive replica did not start"

home="$tmp/home"
config="$tmp/xdg/config/belvora-loader"
mkdir -p "$home" "$config"
# The user's own settings, over the shipped ones, name the replica.
printf '[Installation]\nSiteUrl=%s\nCaFile=%s\n' "$site" "$tmp/ca.pem" >"$config/belvora-loader.cfg"
printf '[BELVORA_5x36]\nactive=1\nfile=%s\nsheet=5x36\ntype=0\nfirst_column=1\nsorted=0\nsumma=1\n' \
  "$home/draws.xlsx" >"$config/belvora-loader.ini"
run_cli() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$tmp/xdg/config" \
    XDG_STATE_HOME="$tmp/xdg/state" "$tmp/root/usr/bin/belvora-cli" "$@"
}
tasks=$(run_cli tasks)
grep -q "^BELVORA_5x36	1	$home/draws.xlsx	" <<<"$tasks" || fail "tasks: $tasks"
run_cli download --retry 2 || fail "download exited with $?"
[ -s "$home/draws.xlsx" ] || fail "the download wrote no workbook"
update=$(run_cli update)
grep -q "менеджером пакетов" <<<"$update" || fail "update: $update"
beside=$(cd "$tmp/root/usr/bin" && ls -A)
[ "$beside" = "$(printf 'belvora-cli\nbelvora-loader')" ] || fail "beside the program: $beside"
[ -z "$(find "$tmp/root" -name 'belvora-loader.ini' -o -name 'belvora-loader.frm')" ] ||
  fail "a task list or window state inside the unpacked package"

echo "-- the portable folder, read-only to an ordinary user"
mkdir -p "$tmp/opt"
tar -xzf "$tarball" -C "$tmp/opt"
portable=$(echo "$tmp"/opt/belvora-loader-*)
chmod -R a-w "$portable"
user_home="$tmp/user"
mkdir -p "$user_home"
chown nobody: "$user_home"
as_user() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$user_home" "$portable/belvora-cli" "$@"
}
as_user tasks >/dev/null 2>"$tmp/first" || fail "tasks as a user: $(cat "$tmp/first")"
grep -q "недоступна для записи" "$tmp/first" || fail "no notice: $(cat "$tmp/first")"
as_user tasks >/dev/null 2>"$tmp/second" || fail "tasks as a user: $(cat "$tmp/second")"
[ ! -s "$tmp/second" ] || fail "the notice came twice: $(cat "$tmp/second")"
update=$(as_user update) || fail "update as a user exited with $?"
grep -q "недоступна для записи" <<<"$update" || fail "update as a user: $update"

echo "-- install.sh --user"
chmod -R u+w "$portable"
data="$tmp/data"
XDG_DATA_HOME="$data" "$portable/install.sh" --user >/dev/null
entry="$data/applications/$id.desktop"
desktop-file-validate "$entry"
grep -qx "Exec=\"$portable/belvora-loader\"" "$entry" || fail "$(grep '^Exec' "$entry")"
[ -s "$data/icons/hicolor/scalable/apps/$id.svg" ] || fail "no scalable icon"
[ -s "$data/icons/hicolor/48x48/apps/$id.png" ] || fail "no 48 px icon"
XDG_DATA_HOME="$data" "$portable/install.sh" --user --remove >/dev/null
left=$(find "$data" -type f ! -name '*.cache' ! -name 'mimeinfo.cache')
[ -z "$left" ] || fail "left after --remove: $left"
echo "package check passed"
