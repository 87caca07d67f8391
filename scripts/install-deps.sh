#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the application need.
# Idempotent: only missing packages are installed, and `apt-get update` runs at most once.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build ccache pkg-config make git clang-format
    # UI
    qt6-base-dev qt6-svg-dev qtkeychain-qt6-dev libgl-dev
    # runtime, network, data
    libboost1.81-dev libboost-url1.81-dev libssl-dev nlohmann-json3-dev
    libsqlite3-dev libspdlog-dev libfmt-dev zlib1g-dev libzip-dev libicu-dev
    libprotobuf-dev protobuf-compiler
    # audio (KissFFT: the diarizer's spectra)
    libflac++-dev libwebrtc-audio-processing-dev libpulse-dev pulseaudio pulseaudio-utils libkissfft-dev
    # window stacking order on X11
    libxcb1-dev
    # Chinese and Japanese glyphs: captions, the "我" badge and language names draw in them
    fonts-wqy-zenhei
    # FLAC command-line tools: tests check written tracks with an independent reader
    flac
    # speech synthesis: the diarizer's tests and benchmarks make conversations of several voices at test time
    flite
    # the demo meeting's clips are spoken from its texts at build time
    espeak-ng sox
    # tests and benchmarks (widget tests draw offscreen; the X11 stacking-order tests use a virtual X server; the
    # control-server browser test drives headless Chromium)
    libgtest-dev libgmock-dev libbenchmark-dev dbus-daemon xvfb chromium
    # meeting bundles: tests read written archives with Python's zipfile; the installed desktop entry and MIME type
    # are checked with the desktop tools (xdg-mime matches globs through File::MimeInfo)
    python3 desktop-file-utils xdg-utils shared-mime-info libfile-mimeinfo-perl
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps: missing packages: ${missing[*]}" >&2
        echo "install-deps: sudo is not installed; run this script as root instead:" >&2
        echo "    su -c 'bash scripts/install-deps.sh'" >&2
        exit 1
    fi
    sudo_cmd=(sudo)
fi

# dpkg's progress lines go to a log, shown only when the install fails. sudo drops the environment, so the
# non-interactive front end is passed through env (otherwise debconf may stop to ask).
echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}"
log=$(mktemp /tmp/halvet-install-deps.XXXXXX)
apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o Dpkg::Use-Pty=0)
if ! { "${apt[@]}" update && "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "install-deps: the install failed; the whole output is in $log" >&2
    exit 1
fi
rm -f "$log"
echo "install-deps: done"
