// Record taps: process-wide slots holding the recorder's callbacks, called by the capture paths with every frame.
//
//   audio_capture::set_mic_record_tap([&](std::span<const std::int16_t> samples, std::uint64_t ts) { ... });
//   audio_capture::push_to_mic_tap(frame_bytes, frame.timestamp_ms);     // microphone path
//   scstream_capture::push_to_system_tap(samples, presentation_ms);      // system-audio path
//   audio_capture::set_mic_record_tap(std::nullopt);                     // the recorder finished
//
// RecordTapSlot is thread-safe: taps run under its read lock (several threads at once); installing or removing a tap
// takes the write lock, so it waits for running calls and a removed tap is never called again. A tap must not
// install or remove taps itself. A tap installed with an owner token is removed by clear_if_owner only while it is
// still that owner's: a recording that ends late never silences the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>

namespace halvet {

// 24 kHz mono 16-bit samples and a timestamp in milliseconds; called from audio threads.
using RecordTap = std::function<void(std::span<const std::int16_t>, std::uint64_t)>;
// Who installed a tap; 0 is nobody in particular.
using RecordTapOwner = std::uint64_t;

class RecordTapSlot {
public:
    // Replaces the installed tap; the previous one is dropped under the write lock.
    void set(std::optional<RecordTap> tap, RecordTapOwner owner = 0);
    // Empties the slot when it holds a tap of `owner` (not 0); returns whether it did.
    bool clear_if_owner(RecordTapOwner owner);
    bool installed() const;
    // Calls the tap under the read lock; returns whether one was installed.
    bool call(std::span<const std::int16_t> samples, std::uint64_t timestamp_ms) const;
    // Runs fn(tap) under the read lock when a tap is installed; returns whether one was.
    template <typename Fn>
    bool with_tap(Fn&& fn) const {
        std::shared_lock lock(m_lock);
        if (!m_tap) {
            return false;
        }
        fn(*m_tap);
        return true;
    }

private:
    mutable std::shared_mutex m_lock;
    std::optional<RecordTap> m_tap;
    RecordTapOwner m_owner = 0;
};

// Converts PCM16 little-endian bytes (an odd trailing byte ignored) into a per-thread buffer reused across calls and
// calls the slot's tap with it; converts nothing when no tap is installed.
void push_pcm16_to_tap(const RecordTapSlot& slot, std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms);

namespace audio_capture {

RecordTapSlot& mic_record_tap_slot();
// Logs "mic record tap attached|detached".
void set_mic_record_tap(std::optional<RecordTap> tap, RecordTapOwner owner = 0);
// Removes the tap only while it is `owner`'s; logs "mic record tap detached" when it does.
void clear_mic_record_tap(RecordTapOwner owner);
void push_to_mic_tap(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms);

}  // namespace audio_capture

namespace scstream_capture {

RecordTapSlot& system_record_tap_slot();
// Logs "system record tap attached|detached".
void set_system_record_tap(std::optional<RecordTap> tap, RecordTapOwner owner = 0);
void clear_system_record_tap(RecordTapOwner owner);
void push_to_system_tap(std::span<const std::int16_t> samples, std::uint64_t timestamp_ms);

}  // namespace scstream_capture
}  // namespace halvet
