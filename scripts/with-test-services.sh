#!/usr/bin/env bash
# Runs a command with the services the tests talk to: a private PulseAudio daemon with null sinks: a built-in-like
# loudspeaker (the default output) and a USB headphone, and a silent microphone (the default input);
# and a virtual X server for the window-stacking tests, named
# in HALVET_TEST_DISPLAY (DISPLAY stays as it was, so widget tests keep drawing offscreen).
# Its runtime folder is temporary, so it never touches the user's own sound server.
# Every remote service address (the README's table) points at nothing or at a closed loopback port, so nothing run
# under it reaches a real service; a test that needs a service sets the address of its own loopback peer.
set -euo pipefail

export HALVET_OPENAI_HOST="" HALVET_DOUBAO_CN_HOST="" HALVET_DOUBAO_OVERSEAS_HOST=""
export HALVET_OPENAI_API_BASE="" HALVET_DEEPSEEK_API_BASE=""
export HALVET_RELEASE_FEED_BASE="" HALVET_GA4_COLLECTOR=""
# These two take an empty value for their built-in address; port 9 has no listener here.
export HALVET_SORVI_VOICE_BASE="http://127.0.0.1:9" HALVET_SORVI_API_BASE="http://127.0.0.1:9"
export HALVET_TEST_SERVICES=1

runtime_dir=$(mktemp -d /tmp/halvet-test-services.XXXXXX)
# Everything the tests and their children make in the temporary folder (their own folders, Qt's and the sound
# client's fallback runtime folders, a browser's profile) lands in a folder of the run's own and goes with it, also
# after a crash. It is open as /tmp is, so tests that drop to an unprivileged user still reach their folders in it;
# the runtime folder stays the owner's alone.
tmp_dir=$(mktemp -d /tmp/halvet-test-tmp.XXXXXX)
chmod 1777 "$tmp_dir"
mkdir -p "$runtime_dir/bin"
export TMPDIR="$tmp_dir"
# A link a test opens through the desktop goes nowhere: no real browser starts.
printf '#!/bin/sh\nexit 0\n' >"$runtime_dir/bin/xdg-open"
chmod 0755 "$runtime_dir/bin/xdg-open"
export PATH="$runtime_dir/bin:$PATH"
cleanup() {
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    if [ -n "${pulse_pid:-}" ]; then
        kill "$pulse_pid" 2>/dev/null || true
        wait "$pulse_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime_dir" "$tmp_dir"
}
trap cleanup EXIT

# Polls a test command for up to 10 s while the daemon of the given pid runs; true once the test holds.
await_ready() {
    local pid=$1
    shift
    for _ in $(seq 1 100); do
        "$@" && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# A service that did not start: its log, then a failed run in CI (which must exercise the real service), else a
# note that the tests needing it are skipped.
not_started() {
    local name=$1 log=$2 skipped=$3
    cat "$log" >&2 || true
    if [ -n "${CI:-}" ]; then
        echo "with-test-services: $name did not start" >&2
        exit 1
    fi
    echo "with-test-services: $name did not start; $skipped are skipped" >&2
}

if ! command -v pulseaudio >/dev/null 2>&1 && [ -n "${CI:-}" ]; then
    echo "with-test-services: pulseaudio is not installed" >&2
    exit 1
fi
if command -v pulseaudio >/dev/null 2>&1; then
    mkdir -p "$runtime_dir/pulse" "$runtime_dir/home"
    export XDG_RUNTIME_DIR="$runtime_dir"
    export PULSE_RUNTIME_PATH="$runtime_dir/pulse"
    export PULSE_SERVER="unix:$runtime_dir/pulse/native"
    HOME="$runtime_dir/home" pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --log-target=stderr \
        --log-level=error -n \
        --load="module-native-protocol-unix socket=$runtime_dir/pulse/native auth-anonymous=1" \
        --load="module-null-sink sink_name=halvet_test_speakers sink_properties='device.bus=pci device.form_factor=internal'" \
        --load="module-null-sink sink_name=halvet_test_headphones sink_properties='device.bus=usb device.form_factor=headphone'" \
        --load="module-null-source source_name=halvet_test_mic" \
        --load="module-always-sink" 2>"$runtime_dir/pulse.log" &
    pulse_pid=$!
    if await_ready "$pulse_pid" test -S "$runtime_dir/pulse/native"; then
        pactl set-default-sink halvet_test_speakers
        pactl set-default-source halvet_test_mic
        export HALVET_TEST_PULSE=1
    else
        not_started PulseAudio "$runtime_dir/pulse.log" "audio tests against it"
        unset PULSE_SERVER
        pulse_pid=""
    fi
fi

if ! command -v Xvfb >/dev/null 2>&1 && [ -n "${CI:-}" ]; then
    echo "with-test-services: Xvfb is not installed" >&2
    exit 1
fi
if command -v Xvfb >/dev/null 2>&1; then
    # Xvfb picks a free display number and writes it to the file once it accepts connections. -noreset: the tests
    # connect and disconnect often, and a server resetting after its last client refuses the next for a moment.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$runtime_dir/xvfb.display" 2>"$runtime_dir/xvfb.log" &
    xvfb_pid=$!
    if await_ready "$xvfb_pid" test -s "$runtime_dir/xvfb.display"; then
        export HALVET_TEST_DISPLAY=":$(tr -d '[:space:]' <"$runtime_dir/xvfb.display")"
    else
        not_started Xvfb "$runtime_dir/xvfb.log" "X11 window tests"
        kill "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    fi
fi

"$@"
