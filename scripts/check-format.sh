#!/usr/bin/env bash
# Fails when a tracked .cpp/.h file differs from what clang-format makes of it (the repository's .clang-format:
# layout, and include blocks grouped as own header, project, third-party, standard library, system).
# `make format` rewrites the files in place.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
    echo "check-format: clang-format is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
if ! git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
    echo "check-format: files above are not formatted; run \`make format\`" >&2
    exit 1
fi
