#!/usr/bin/env bash
# The core stays free of Qt: only gui/ folders, app/ and the GUI tests may include Qt headers,
# the command-line program links the core libraries only, and the core libraries include only
# downwards: support at the bottom; scraping, workbook/xlsx -> workbook, and fileops on it;
# loaders on those; stats on loaders and the workbook; selfupdate on support, fileops and
# scraping; each gui/ library on its own core folder and the Qt side of support; the front ends
# on top. Every library folder of src/ has its rule, and a new folder fails until it has one.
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

if grep -nE 'Qt6?::|belvora_gui' src/cli/CMakeLists.txt 2>/dev/null; then
  echo "belvora-cli must link the core libraries only"
  status=1
fi
# What each core folder may include from the project, besides itself.
allowed_below() {
  case "$1" in
    support) echo "support" ;;
    scraping) echo "support" ;;
    workbook/xlsx) echo "support" ;;
    workbook) echo "support workbook/xlsx" ;;
    fileops) echo "support" ;;
    loaders) echo "support scraping workbook workbook/xlsx fileops" ;;
    stats) echo "support workbook workbook/xlsx loaders" ;;
    selfupdate) echo "support fileops scraping" ;;
    support/gui) echo "support" ;;
    stats/gui) echo "support support/gui workbook workbook/xlsx loaders stats" ;;
    selfupdate/gui) echo "support support/gui fileops scraping selfupdate" ;;
    app) echo "support support/gui scraping workbook workbook/xlsx fileops loaders stats stats/gui selfupdate selfupdate/gui" ;;
    cli) echo "support scraping workbook workbook/xlsx fileops loaders stats selfupdate" ;;
  esac
}
layer_of() {
  case "$1" in
    src/workbook/xlsx/*) echo "workbook/xlsx" ;;
    src/*/gui/*) echo "$1" | cut -d/ -f2-3 ;;
    src/*/*) echo "$1" | cut -d/ -f2 ;;
  esac
}
while IFS= read -r file; do
  layer=$(layer_of "$file")
  [ -n "$layer" ] || continue
  below=$(allowed_below "$layer")
  if [ -z "$below" ]; then
    echo "$file: the folder $layer has no layer rule in $0"
    status=1
    continue
  fi
  while IFS= read -r included; do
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
  done < <(sed -nE 's/^\s*#\s*include\s*"([a-z_]+\/[^"]+)".*/\1/p' "$file")
done < <(find src -name '*.cpp' -o -name '*.h' | sort)

exit $status
