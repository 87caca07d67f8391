#!/usr/bin/env bash
# Installs the desktop component into a temporary prefix and checks that the desktop tools accept the entry and map
# a "*.halvet" file to the bundle's MIME type.
# Usage: desktop_install_test.sh <build dir>
set -euo pipefail
build=$1
prefix=$(mktemp -d /tmp/halvet-desktop.XXXXXX)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" --component desktop >/dev/null
entry="$prefix/share/applications/app.halvet.Halvet.desktop"
desktop-file-validate "$entry"
grep -qx 'Exec=halvet-app %U' "$entry"
grep -qx 'MimeType=application/x-halvet-session;' "$entry"
test -f "$prefix/share/icons/hicolor/scalable/apps/app.halvet.Halvet.svg"

export XDG_DATA_HOME="$prefix/share" XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_CURRENT_DESKTOP=
update-mime-database "$prefix/share/mime"
mkdir -p "$prefix/files"
: >"$prefix/files/meeting.halvet"
: >"$prefix/files/meeting.zip"
found=$(xdg-mime query filetype "$prefix/files/meeting.halvet")
if [ "$found" != "application/x-halvet-session" ]; then
    echo "meeting.halvet: expected application/x-halvet-session, got '$found'" >&2
    exit 1
fi
other=$(xdg-mime query filetype "$prefix/files/meeting.zip")
if [ "$other" = "application/x-halvet-session" ]; then
    echo "meeting.zip must not be taken for a bundle" >&2
    exit 1
fi
echo "1 passed, 0 failed"
