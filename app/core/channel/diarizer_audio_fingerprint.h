// The running SHA-256 of the audio a channel's diarizer accepted: exactly the accepted frames' bytes, in acceptance
// order, with no framing. The channel keeps one across runs until its speaker state is reset.
//
//   auto fingerprint = std::make_shared<DiarizerAudioFingerprint>();
//   fingerprint->update(frame.data.span());        // audio-push task, per accepted frame
//   std::string hex = fingerprint->digest();       // 64 lowercase hex digits; the state keeps running
//
// Thread-safe: one mutex around the hash state, held only for one call.
#pragma once

#include "base/sha256.h"

#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace halvet {

class DiarizerAudioFingerprint {
public:
    void update(std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(m_mutex);
        m_hash.update(bytes);
    }

    // Finishes a copy; before any update it is the SHA-256 of empty input.
    std::string digest() const {
        std::lock_guard lock(m_mutex);
        return m_hash.hex_digest();
    }

private:
    mutable std::mutex m_mutex;
    Sha256 m_hash;
};

}  // namespace halvet
