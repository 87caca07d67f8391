#!/usr/bin/env bash
# Speaks the demo meeting's turns into the 96 clips "tNN-{locale}-{src|tts}.flac" (FLAC, 24 kHz, mono, 16-bit).
#
#   bash scripts/make-demo-clips.sh assets/demo/content.json build/demo-clips
#
# Each turn is spoken in every language twice: "-src" in its speaker's voice (the guide or the user), "-tts" in the
# interpreter's voice. The texts are the source; the clips are rebuilt from them and never committed. Runs the
# synthesis in parallel and replaces the output folder's clips only once all of them were made.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 CONTENT_JSON OUT_DIR" >&2
    exit 2
fi
content=$1
out=$2
for tool in espeak-ng sox python3; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make-demo-clips: $tool is missing; run scripts/install-deps.sh" >&2
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/halvet-demo-clips.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One job line per clip: name, espeak voice, text file. Traditional Chinese is read by the Mandarin voice.
python3 - "$content" "$work" >"$work/jobs.tsv" <<'PY'
import json, sys
content, work = sys.argv[1], sys.argv[2]
voices = {"en-US": "en-us", "ja-JP": "ja", "zh-CN": "cmn", "zh-TW": "cmn"}
# Guide, user and interpreter each keep one voice variant in every language.
variants = {"peer": "m3", "me": "f2", "tts": "f5"}
turns = json.load(open(content, encoding="utf-8"))["turns"]
for turn in turns:
    side = "me" if turn["role"] == "me" else "peer"
    for locale, voice in voices.items():
        text = turn["text"][locale]
        for kind in ("src", "tts"):
            name = "t%02d-%s-%s" % (turn["seq"], locale, kind)
            with open("%s/%s.txt" % (work, name), "w", encoding="utf-8") as f:
                f.write(text)
            variant = variants[side] if kind == "src" else variants["tts"]
            print("%s\t%s+%s" % (name, voice, variant))
PY

count=$(wc -l <"$work/jobs.tsv")
if [ "$count" -ne 96 ]; then
    echo "make-demo-clips: $content gives $count clips, expected 96" >&2
    exit 1
fi

export work
speak_one() {
    local name=$1 voice=$2
    espeak-ng -v "$voice" -f "$work/$name.txt" -w "$work/$name.wav"
    # Undithered, a little below full scale: silence stays exact zeros, which FLAC stores in a few bytes.
    sox -V1 -D "$work/$name.wav" -r 24000 -c 1 -b 16 -C 8 "$work/$name.flac" gain -1
}
export -f speak_one
tr '\t' ' ' <"$work/jobs.tsv" | xargs -P "$(nproc)" -n 2 bash -c 'speak_one "$0" "$1"'

mkdir -p "$out"
rm -f "$out"/t[0-9][0-9]-*.flac
mv "$work"/*.flac "$out"/
