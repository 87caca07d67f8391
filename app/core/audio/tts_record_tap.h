// Spoken-translation record taps: a running recording receives the synthesized speech of each direction
// (self = the user's speech translated for the far side, peer = the far side's speech translated for the user).
//
//   audio_output::set_tts_self_record_tap(tap);            // recording starts (restarts the record normaliser)
//   audio_output::forward_to_tts_tap(is_self, samples);     // a lane hands its normalised speech
//   audio_output::record_tts_only(is_self, pcm_bytes);      // speech that is recorded but not played
//   audio_output::set_tts_self_record_tap(std::nullopt);    // the recorder finished
//
// Thread-safe: taps run under their slot's read lock; each record normaliser has its own mutex.
#pragma once

#include "app/core/audio/loudness.h"
#include "app/core/audio/record_tap.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace halvet {

// The two directions' slots and record normalisers. The process has one (audio_output::tts_record_taps()).
class TtsRecordTaps {
public:
    TtsRecordTaps();

    // Restarts the direction's record normaliser, then installs or removes its tap.
    void set_tap(bool is_self, std::optional<RecordTap> tap, RecordTapOwner owner = 0);
    // Removes the direction's tap only while it is `owner`'s.
    void clear_tap_if_owner(bool is_self, RecordTapOwner owner);
    // Converts to 16 bits (clamp, x 32767, truncate) and calls the direction's tap with timestamp 0.
    void forward(bool is_self, std::span<const float> samples) const;
    // Normalises (adaptation on) and forwards; does nothing at all when the direction has no tap.
    void record_only(bool is_self, std::span<const std::uint8_t> pcm);

    bool installed(bool is_self) const { return slot(is_self).installed(); }
    float record_gain_db(bool is_self);

private:
    struct Direction {
        RecordTapSlot slot;
        std::mutex norm_mutex;
        LoudnessNormalizer norm{LoudnessNormalizer::spoken_translation()};
    };
    const RecordTapSlot& slot(bool is_self) const { return is_self ? m_self.slot : m_peer.slot; }
    Direction& direction(bool is_self) { return is_self ? m_self : m_peer; }

    Direction m_peer;
    Direction m_self;
};

namespace audio_output {

TtsRecordTaps& tts_record_taps();

void set_tts_peer_record_tap(std::optional<RecordTap> tap, RecordTapOwner owner = 0);
void set_tts_self_record_tap(std::optional<RecordTap> tap, RecordTapOwner owner = 0);
void clear_tts_peer_record_tap(RecordTapOwner owner);
void clear_tts_self_record_tap(RecordTapOwner owner);
void forward_to_tts_tap(bool is_self, std::span<const float> samples);
void record_tts_only(bool is_self, std::span<const std::uint8_t> pcm);

}  // namespace audio_output
}  // namespace halvet
