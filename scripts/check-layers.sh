#!/usr/bin/env bash
# Fails when an include breaks the layering:
#   base < types < model-sdk, diarization < testing < app/core < app/ui < app/main.cpp
# every quoted include names its file from the project root (no "./" or "../");
# inside app/core, a folder includes only itself and the folders before it in CORE_ROOMS; product code never
# includes testing/ or app/core/testing/; nothing below app/ includes Qt; app/core includes no QtWidgets, QtGui or
# QtSvg; Qt headers are named with their module (<QtCore/QObject>), so the module rule sees them.
# Tests (<area>/tests/) may also include testing/ and, from app/core up, app/core/testing/. tests/ and bench/ sit on
# top and may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

# app/core folders from the bottom up. A new folder must be placed here.
CORE_ROOMS="support view_model entity i18n platform diarizer_launch audio store speakers search voiceprint recording channel services shell llm summaries assistant session_io reconciliation corrections live settings tour windows startup"

git ls-files -z -- '*.cpp' '*.h' |
    xargs -0 grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' /dev/null |
    awk -v rooms="$CORE_ROOMS" '
function fail(msg) { print FILENAME_ ": " msg; bad = 1 }
# The layer a path (a file or an include target) belongs to; "" for headers outside the tree.
function layer(p,    i, best) {
    if (p ~ /^app\/core\/testing\//) return "core-testing"
    if (p ~ /^app\/core\//) {
        best = ""
        for (i = 1; i <= nrooms; i++) {
            if (index(p, "app/core/" room[i] "/") == 1 && length(room[i]) > length(best)) best = room[i]
        }
        if (best == "") {
            split(p, parts, "/")
            return "core:?" parts[3]
        }
        return "core:" best
    }
    if (p ~ /^app\/ui\//) return "ui"
    if (p == "app/main.cpp") return "main"
    if (p ~ /^(base|types|model-sdk|diarization|testing|tests|bench)\//) { split(p, parts, "/"); return parts[1] }
    return ""
}
# Rank of the layers that may include the ones below them.
function rank(l) {
    if (l == "base") return 0
    if (l == "types") return 1
    if (l == "model-sdk" || l == "diarization") return 2
    if (l == "testing") return 3
    if (l ~ /^core:/) return 4
    if (l == "core-testing") return 5
    if (l == "ui") return 6
    if (l == "main") return 7
    return 8
}
function shown(l) {
    if (l ~ /^core:/) return "app/core/" substr(l, 6) "/"
    if (l == "core-testing") return "app/core/testing/"
    if (l == "ui") return "app/ui/"
    if (l == "main") return "app/main.cpp"
    return l "/"
}
function allowed(from, to, is_test) {
    if (from == to) return 1
    if (from == "tests" || from == "bench") return 1
    if (to == "tests" || to == "bench") return 0
    if (to == "testing") return is_test || from == "core-testing"
    if (to == "core-testing") return is_test && rank(from) >= 4
    if (from == "core-testing") return rank(to) < 5
    # Siblings do not include each other.
    if (rank(from) == rank(to) && rank(from) == 2) return 0
    if (from ~ /^core:/ && to ~ /^core:/) return core_rank[substr(from, 6)] > core_rank[substr(to, 6)]
    return rank(from) > rank(to)
}
BEGIN {
    nrooms = split(rooms, room, " ")
    for (i = 1; i <= nrooms; i++) core_rank[room[i]] = i
    bad = 0
}
{
    # grep prints FILE:LINE:TEXT
    first = index($0, ":"); file = substr($0, 1, first - 1); rest = substr($0, first + 1)
    second = index(rest, ":"); line = substr(rest, 1, second - 1); text = substr(rest, second + 1)
    FILENAME_ = file ":" line
    is_test = (file ~ /(^|\/)tests\//)
    # The tests of app/core see every core folder, as its fakes do.
    from = file ~ /^app\/core\/tests\// ? "core-testing" : layer(file)
    if (from ~ /^core:\?/) { fail("app/core/" substr(from, 7) "/ is not placed in CORE_ROOMS of scripts/check-layers.sh"); next }

    if (match(text, /<[^>]*>/)) {
        target = substr(text, RSTART + 1, RLENGTH - 2)
        if (target ~ /^Q[A-Za-z]*$/ && target !~ /^Qt/) {
            fail("<" target "> names no Qt module; write <QtModule/" target ">")
        } else if (target ~ /^Qt[A-Za-z]*\// || target ~ /^Qt[A-Za-z]*$/) {
            if (rank(from) < 4) fail("<" target "> is Qt below app/")
            else if (from ~ /^core/ && target ~ /^Qt(Widgets|Gui|Svg|SvgWidgets|OpenGL)(\/|$)/)
                fail("<" target "> is a widget or GUI header in app/core")
        }
        next
    }
    if (!match(text, /"[^"]*"/)) next
    target = substr(text, RSTART + 1, RLENGTH - 2)
    # A relative path would slip past the folder rules below.
    if (target ~ /(^|\/)\.\.?\//) { fail("\"" target "\" is relative; name it from the project root"); next }
    if (target ~ /(^|\/)tests\//) {
        if (!is_test && from != "bench") fail("product code may not include \"" target "\"")
        next
    }
    to = layer(target)
    if (to == "") next
    if (to ~ /^core:\?/) { fail("\"" target "\" is in a folder not placed in CORE_ROOMS of scripts/check-layers.sh"); next }
    if (!allowed(from, to, is_test)) fail(shown(from) " may not include \"" target "\"")
}
END { exit bad }
' || {
    echo "check-layers: include rules broken (see docs/ARCHITECTURE.md, \"Layers\")" >&2
    exit 1
}
