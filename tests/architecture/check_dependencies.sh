#!/usr/bin/env bash
# The core stays free of Qt: only gui/ folders, app/ and the GUI tests may include Qt headers,
# and the command-line program links the core libraries only.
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
exit $status
