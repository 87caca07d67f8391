/*
 * Routes synthesized speech of two directions to their recording taps as 16-bit samples. forward
 * passes on samples at the level they come in, while record_only first decodes bytes and levels
 * them with the direction's own normaliser. The free functions at the end apply the same
 * operations to one process-wide instance.
 */
#include "app/core/audio/tts_record_tap.h"

#include "app/core/audio/pcm.h"

#include <vector>

namespace halvet {

TtsRecordTaps::TtsRecordTaps() = default;

void TtsRecordTaps::set_tap(bool is_self, std::optional<RecordTap> tap, RecordTapOwner owner) {
    Direction& d = direction(is_self);
    {
        // Replacing the normaliser keeps the gain learned in an earlier recording out of the next
        // one. The lock ends before the slot is touched, so the two locks are not nested.
        std::lock_guard lock(d.norm_mutex);
        d.norm = LoudnessNormalizer(LoudnessNormalizer::spoken_translation());
    }
    d.slot.set(std::move(tap), owner);
}

void TtsRecordTaps::clear_tap_if_owner(bool is_self, RecordTapOwner owner) {
    // The normaliser stays as it is here; the next set_tap replaces it.
    direction(is_self).slot.clear_if_owner(owner);
}

void TtsRecordTaps::forward(bool is_self, std::span<const float> samples) const {
    slot(is_self).with_tap([&](const RecordTap& tap) {
        thread_local std::vector<std::int16_t> converted;
        converted.clear();
        converted.reserve(samples.size());
        for (float x : samples) {
            converted.push_back(pcm::f32_to_i16(x));
        }
        // The buffer belongs to the thread and is overwritten by its next forward, so a tap that
        // needs the samples later must copy them.
        tap(converted, 0);
    });
}

void TtsRecordTaps::record_only(bool is_self, std::span<const std::uint8_t> pcm_bytes) {
    // Without a tap the gain must not adapt to speech that nobody records.
    if (!installed(is_self)) {
        return;
    }
    thread_local std::vector<float> samples;
    samples.clear();
    pcm::append_f32_from_pcm16(pcm_bytes, samples);
    Direction& d = direction(is_self);
    {
        std::lock_guard lock(d.norm_mutex);
        d.norm.process(samples, true);
    }
    // Runs after norm_mutex is released, so a slow tap does not block record_gain_db.
    forward(is_self, samples);
}

float TtsRecordTaps::record_gain_db(bool is_self) {
    Direction& d = direction(is_self);
    std::lock_guard lock(d.norm_mutex);
    return d.norm.gain_db();
}

namespace audio_output {

TtsRecordTaps& tts_record_taps() {
    static TtsRecordTaps taps;
    return taps;
}

void set_tts_peer_record_tap(std::optional<RecordTap> tap, RecordTapOwner owner) {
    tts_record_taps().set_tap(false, std::move(tap), owner);
}
void set_tts_self_record_tap(std::optional<RecordTap> tap, RecordTapOwner owner) {
    tts_record_taps().set_tap(true, std::move(tap), owner);
}
void clear_tts_peer_record_tap(RecordTapOwner owner) {
    tts_record_taps().clear_tap_if_owner(false, owner);
}
void clear_tts_self_record_tap(RecordTapOwner owner) {
    tts_record_taps().clear_tap_if_owner(true, owner);
}
void forward_to_tts_tap(bool is_self, std::span<const float> samples) {
    tts_record_taps().forward(is_self, samples);
}
void record_tts_only(bool is_self, std::span<const std::uint8_t> pcm) {
    tts_record_taps().record_only(is_self, pcm);
}

}  // namespace audio_output
}  // namespace halvet
