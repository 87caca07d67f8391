#!/usr/bin/env bash
# Runs a command with the services the tests talk to: a private PulseAudio daemon with null sinks: a built-in-like
# loudspeaker (the default output) and a USB headphone.
# Its runtime folder is temporary, so it never touches the user's own sound server.
set -euo pipefail

runtime_dir=$(mktemp -d /tmp/halvet-test-services.XXXXXX)
cleanup() {
    if [ -n "${pulse_pid:-}" ]; then
        kill "$pulse_pid" 2>/dev/null || true
        wait "$pulse_pid" 2>/dev/null || true
    fi
    rm -rf "$runtime_dir"
}
trap cleanup EXIT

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
        --load="module-always-sink" 2>"$runtime_dir/pulse.log" &
    pulse_pid=$!
    for _ in $(seq 1 100); do
        [ -S "$runtime_dir/pulse/native" ] && break
        kill -0 "$pulse_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ -S "$runtime_dir/pulse/native" ]; then
        pactl set-default-sink halvet_test_speakers
        export HALVET_TEST_PULSE=1
    else
        cat "$runtime_dir/pulse.log" >&2 || true
        # CI must exercise the real sound server: a daemon that does not start fails the run.
        if [ -n "${CI:-}" ]; then
            echo "with-test-services: PulseAudio did not start" >&2
            exit 1
        fi
        echo "with-test-services: PulseAudio did not start; audio tests against it are skipped" >&2
        unset PULSE_SERVER
        pulse_pid=""
    fi
fi

"$@"
