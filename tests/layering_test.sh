#!/usr/bin/env bash
# The layering is enforced twice: scripts/check-layers.sh refuses an upward or relative include, and the compiler
# refuses a header of a library the target does not link. Usage: layering_test.sh <source dir> <build dir>
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

expect_refused() {  # <what> <output> <expected text>
    if ! grep -qF -- "$3" <<<"$2"; then
        echo "FAIL: $1: expected \"$3\" in:" >&2
        echo "$2" >&2
        failed=1
    fi
}

# A small tree with the real script: a lower folder reaching up, and a relative include.
tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/app/core/support" "$tree/app/core/store" "$tree/app/core/windows/main"
cp "$source_dir/scripts/check-layers.sh" "$tree/scripts/"
echo '#pragma once' >"$tree/app/core/windows/main/window.h"
printf '#pragma once\n#include "app/core/support/text.h"\n' >"$tree/app/core/store/db.h"
echo '#pragma once' >"$tree/app/core/support/text.h"
git -C "$tree" init -q
git -C "$tree" add -A
if ! out=$(bash "$tree/scripts/check-layers.sh" 2>&1); then
    echo "FAIL: a tree whose includes go down was refused:" >&2
    echo "$out" >&2
    failed=1
fi
printf '#pragma once\n#include "app/core/windows/main/window.h"\n' >"$tree/app/core/support/up.h"
printf '#include "../support/text.h"\n' >"$tree/app/core/store/relative.cpp"
git -C "$tree" add -A
if out=$(bash "$tree/scripts/check-layers.sh" 2>&1); then
    echo "FAIL: check-layers passed an upward and a relative include" >&2
    failed=1
fi
expect_refused "upward include" "$out" 'app/core/support/ may not include "app/core/windows/main/window.h"'
expect_refused "relative include" "$out" '"../support/text.h" is relative'

# The compiler: a model-sdk target cannot even find an app/core header.
if out=$(cmake --build "$build_dir" --target halvet_layer_probe 2>&1); then
    echo "FAIL: a model-sdk target compiled an app/core include" >&2
    failed=1
fi
expect_refused "compiler" "$out" 'app/core/store/db.h: No such file or directory'

# The compiler: halvet_core's sources cannot include a widget header, although Qt's include root holds it.
if out=$(cmake --build "$build_dir" --target halvet_core_widget_probe 2>&1); then
    echo "FAIL: halvet_core's include path compiled <QtWidgets/QWidget>" >&2
    failed=1
fi
expect_refused "widget include in core" "$out" 'QtWidgets belongs to app/ui'

exit $failed
