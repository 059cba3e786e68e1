#!/usr/bin/env bash
# The core stays free of Qt: only gui/ folders, app/ and the GUI tests may include Qt headers,
# the command-line program links the core libraries only, and the core libraries include only
# downwards: support at the bottom; scraping, workbook/xlsx -> workbook, and fileops on it;
# loaders on those; stats on loaders and the workbook; selfupdate on support, fileops and
# scraping; each gui/ library on its own core folder and the Qt side of support; the front ends
# on top. Every library folder of src/ has its rule, and a new folder fails until it has one.
# Only the tests use libcurl.
set -u
root=${1:?project root}
cd "$root" || exit 2
status=0

qt_includes=$(grep -rnE '^\s*#\s*include\s*[<"](Q[A-Za-z]+|Qt[A-Za-z]*/)' src tools tests bench fuzz 2>/dev/null |
  grep -vE '^(src/[a-z]+/gui/|src/app/|tests/gui/)' || true)
if [ -n "$qt_includes" ]; then
  echo "Qt headers outside the GUI folders:"
  echo "$qt_includes"
  status=1
fi

gui_includes=$(grep -rnE '^\s*#\s*include\s*"(app|[a-z]+/gui)/' src tools bench fuzz 2>/dev/null |
  grep -vE '^(src/[a-z]+/gui/|src/app/)' || true)
if [ -n "$gui_includes" ]; then
  echo "Core code that includes GUI headers:"
  echo "$gui_includes"
  status=1
fi

# HTTP is the program's own (scraping/http_*); libcurl is only the tests' independent client.
curl_includes=$(grep -rnE '^\s*#\s*include\s*<curl/' src tools bench fuzz 2>/dev/null || true)
if [ -n "$curl_includes" ] || grep -rnE 'CURL::' src tools bench fuzz --include=CMakeLists.txt; then
  echo "libcurl outside the tests:"
  echo "$curl_includes"
  status=1
fi

if grep -nE 'Qt6?::|belvora_gui' src/cli/CMakeLists.txt 2>/dev/null; then
  echo "belvora-cli must link the core libraries only"
  status=1
fi
# Sets `below` to what a core folder may include from the project, besides itself.
allowed_below() {
  below=
  case "$1" in
    support) below="support" ;;
    scraping) below="support" ;;
    workbook/xlsx) below="support" ;;
    workbook) below="support workbook/xlsx" ;;
    fileops) below="support" ;;
    loaders) below="support scraping workbook workbook/xlsx fileops" ;;
    stats) below="support workbook workbook/xlsx loaders" ;;
    selfupdate) below="support fileops scraping" ;;
    support/gui) below="support" ;;
    stats/gui) below="support support/gui workbook workbook/xlsx loaders stats" ;;
    selfupdate/gui) below="support support/gui fileops scraping selfupdate" ;;
    app) below="support support/gui scraping workbook workbook/xlsx fileops loaders stats stats/gui selfupdate selfupdate/gui" ;;
    cli) below="support scraping workbook workbook/xlsx fileops loaders stats selfupdate" ;;
  esac
}
# Sets `layer` to the folder a file of src/ belongs to (empty outside src/'s folders); in the
# shell itself, as this runs for every file.
layer_of() {
  local rest=${1#src/}
  case "$1" in
    src/workbook/xlsx/*) layer=workbook/xlsx ;;
    src/*/gui/*) layer=${rest%%/gui/*}/gui ;;
    src/*/*) layer=${rest%%/*} ;;
    *) layer= ;;
  esac
}
mapfile -t sources < <(find src -name '*.cpp' -o -name '*.h' | sort)
for file in "${sources[@]}"; do
  layer_of "$file"
  [ -n "$layer" ] || continue
  allowed_below "$layer"
  if [ -z "$below" ]; then
    echo "$file: the folder $layer has no layer rule in $0"
    status=1
  fi
done
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([a-z_]+/[^"]+)"'
while IFS= read -r match; do
  file=${match%%:*}
  line=${match#*:}
  [[ $line =~ $include_pattern ]] || continue
  included=${BASH_REMATCH[1]}
  layer_of "$file"
  [ -n "$layer" ] || continue
  allowed_below "$layer"
  [ -n "$below" ] || continue
  target=${included%/*}
  case "$target" in
    workbook/xlsx*) target=workbook/xlsx ;;
    */gui) ;;
    *) target=${target%%/*} ;;
  esac
  [ "$target" = "$layer" ] && continue
  case " $below " in *" $target "*) continue ;; esac
  echo "$file includes $included: $layer may include only: $below"
  status=1
done < <(grep -HE "$include_pattern" "${sources[@]}")

exit $status
