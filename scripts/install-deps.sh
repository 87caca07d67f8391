#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the application need.
# Idempotent: only missing packages are installed, and `apt-get update` runs at most once.
set -euo pipefail

packages=(
    # toolchain
    g++ cmake ninja-build ccache pkg-config make git
    # UI
    qt6-base-dev qt6-svg-dev qtkeychain-qt6-dev libgl-dev
    # runtime, network, data
    libboost1.81-dev libboost-url1.81-dev libssl-dev nlohmann-json3-dev
    libsqlite3-dev libspdlog-dev libfmt-dev zlib1g-dev libzip-dev libicu-dev
    libprotobuf-dev protobuf-compiler
    # audio
    libflac++-dev libwebrtc-audio-processing-dev libpulse-dev pulseaudio pulseaudio-utils
    # FLAC command-line tools: tests check written tracks with an independent reader
    flac
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev dbus-x11 dbus-daemon xvfb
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
    sudo_cmd=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
