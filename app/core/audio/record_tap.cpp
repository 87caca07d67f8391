/*
 * Keeps one replaceable recorder callback for the microphone and one for system audio, and hands
 * captured frames to whichever is installed. Microphone frames arrive as bytes and are converted
 * first, while system frames arrive as samples and go straight through. Installing and removing go
 * through shared helpers that log the change and leave the locking to the slot.
 */
#include "app/core/audio/record_tap.h"

#include "app/core/audio/audio_log.h"
#include "app/core/audio/pcm.h"

#include <mutex>
#include <vector>

namespace halvet {

void RecordTapSlot::set(std::optional<RecordTap> tap, RecordTapOwner owner) {
    std::unique_lock lock(m_lock);
    // An empty slot carries owner 0, so no stale token remains after a detach.
    m_owner = tap ? owner : 0;
    m_tap = std::move(tap);
}

bool RecordTapSlot::clear_if_owner(RecordTapOwner owner) {
    std::unique_lock lock(m_lock);
    // If owner 7's tap was replaced by owner 8's, a late clear from 7 returns false and leaves 8's
    // in place. Taps installed with owner 0 are removed through set().
    if (owner == 0 || !m_tap || m_owner != owner) {
        return false;
    }
    m_tap.reset();
    m_owner = 0;
    return true;
}

bool RecordTapSlot::installed() const {
    std::shared_lock lock(m_lock);
    return m_tap.has_value();
}

bool RecordTapSlot::call(std::span<const std::int16_t> samples, std::uint64_t timestamp_ms) const {
    return with_tap([&](const RecordTap& tap) { tap(samples, timestamp_ms); });
}

void push_pcm16_to_tap(const RecordTapSlot& slot, std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms) {
    slot.with_tap([&](const RecordTap& tap) {
        // Grows once per thread to the largest frame seen, then is reused.
        thread_local std::vector<std::int16_t> samples;
        // Keeps the capacity. The tap's span points into this buffer, which the thread's next
        // frame overwrites, so a tap must copy what it keeps.
        samples.clear();
        pcm::append_i16_from_pcm16(bytes, samples);
        tap(samples, timestamp_ms);
    });
}

namespace {

void set_logged(RecordTapSlot& slot, std::optional<RecordTap> tap, RecordTapOwner owner, std::string_view what) {
    audio_log::info("{} record tap {}", what, tap ? "attached" : "detached");
    slot.set(std::move(tap), owner);
}

void clear_logged(RecordTapSlot& slot, RecordTapOwner owner, std::string_view what) {
    // Logs only an actual removal, whereas set_logged reports "detached" even if the slot was
    // already empty.
    if (slot.clear_if_owner(owner)) {
        audio_log::info("{} record tap detached", what);
    }
}

}  // namespace

namespace audio_capture {

RecordTapSlot& mic_record_tap_slot() {
    static RecordTapSlot slot;
    return slot;
}

void set_mic_record_tap(std::optional<RecordTap> tap, RecordTapOwner owner) {
    set_logged(mic_record_tap_slot(), std::move(tap), owner, "mic");
}

void clear_mic_record_tap(RecordTapOwner owner) {
    clear_logged(mic_record_tap_slot(), owner, "mic");
}

void push_to_mic_tap(std::span<const std::uint8_t> bytes, std::uint64_t timestamp_ms) {
    push_pcm16_to_tap(mic_record_tap_slot(), bytes, timestamp_ms);
}

}  // namespace audio_capture

namespace scstream_capture {

RecordTapSlot& system_record_tap_slot() {
    static RecordTapSlot slot;
    return slot;
}

void set_system_record_tap(std::optional<RecordTap> tap, RecordTapOwner owner) {
    set_logged(system_record_tap_slot(), std::move(tap), owner, "system");
}

void clear_system_record_tap(RecordTapOwner owner) {
    clear_logged(system_record_tap_slot(), owner, "system");
}

void push_to_system_tap(std::span<const std::int16_t> samples, std::uint64_t timestamp_ms) {
    system_record_tap_slot().call(samples, timestamp_ms);
}

}  // namespace scstream_capture
}  // namespace halvet
