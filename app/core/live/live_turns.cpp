/*
 * Builds turns from channel payloads and moves them from a pending slot into the committed set of
 * their segmentation. A partial overwrites its slot, a final either amends a committed turn with
 * the same segment key or is appended and empties the slot, and a forced commit appends what the
 * slot still holds. Each committed set keeps turns and keys at equal positions, so both lists must
 * grow together. After every change the position is noted in the set's revision log, from which a
 * view learns what to redo.
 */
#include "app/core/live/live_turns.h"

#include "app/core/i18n/lang_glyph.h"
#include "app/core/live/face_translate.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <utility>

namespace halvet {

namespace {

// A new live turn counts as settled until the speaker display projection says otherwise.
constexpr std::uint8_t kNewTurnDisplayState = 2;

// The order must match LiveSets; the pending slots use the same 0 and 1 within each channel's
// pair.
constexpr std::size_t set_index(SegmentationMode segmentation) {
    return segmentation == SegmentationMode::Translation ? 0 : 1;
}

std::uint32_t whole_seconds(std::chrono::nanoseconds elapsed) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max()));
}

// A duration in whole seconds, rounded up: a subtitle shown for it stays up until the words end.
std::uint32_t seconds_up(std::uint64_t ms) {
    // 1500 ms gives 1 + 1 = 2 and 2000 ms gives 2. Testing the remainder avoids adding 999 first,
    // which could overflow near the limit.
    const std::uint64_t seconds = ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// The first revision handed out is 1. Relaxed order is enough because only the counter's own value
// matters; no other data is published through it.
std::uint64_t LiveSetRevisions::next_revision() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t LiveSetRevisions::current() const {
    return m_log.empty() ? m_base : m_log.back().first;
}

void LiveSetRevisions::changed(std::size_t turn) {
    if (m_log.size() == kRemembered) {
        // Halving keeps the cost of a change constant however long the meeting runs.
        const auto kept = m_log.begin() + static_cast<std::ptrdiff_t>(kRemembered / 2);
        // With 256 entries, `kept` is entry 128 and the base becomes the revision of entry 127,
        // the last one dropped. It must be read before the erase. A view that saw exactly that
        // revision still gets a full answer; an older one gets none.
        m_base = std::prev(kept)->first;
        m_log.erase(m_log.begin(), kept);
    }
    m_log.emplace_back(next_revision(), turn);
}

void LiveSetRevisions::changed_all() {
    m_log.clear();
    // The new base is higher than any revision given out before, so a view that saw an earlier one
    // finds it neither here nor in the log and has to redo everything.
    m_base = next_revision();
}

std::optional<std::vector<std::size_t>> LiveSetRevisions::changed_since(std::uint64_t seen) const {
    auto after = m_log.begin();
    if (seen != m_base) {
        // The log is sorted because revisions only grow. With base 10 and entries (11, turn 0),
        // (14, turn 2), (15, turn 0), seen 11 yields turns 2 and 0, while seen 12 lands on 14,
        // does not match and yields none.
        after = std::ranges::lower_bound(m_log, seen, {}, &std::pair<std::uint64_t, std::size_t>::first);
        if (after == m_log.end() || after->first != seen) {
            return std::nullopt;
        }
        // The matching entry is the change the view has already seen, so the answer starts behind
        // it.
        ++after;
    }
    std::vector<std::size_t> turns;
    turns.reserve(static_cast<std::size_t>(std::distance(after, m_log.end())));
    for (; after != m_log.end(); ++after) {
        turns.push_back(after->second);
    }
    return turns;
}

std::optional<Turn>& PendingTurns::slot(ChannelKind kind, SegmentationMode segmentation) {
    // Two neighbouring slots per channel, so the four slots hold only for channel kinds with the
    // values 0 and 1.
    return m_slots[static_cast<std::size_t>(kind) * 2 + set_index(segmentation)];
}

const std::optional<Turn>& PendingTurns::slot(ChannelKind kind, SegmentationMode segmentation) const {
    return m_slots[static_cast<std::size_t>(kind) * 2 + set_index(segmentation)];
}

LiveSet& live_set(LiveSets& sets, SegmentationMode segmentation) {
    return sets[set_index(segmentation)];
}

const LiveSet& live_set(const LiveSets& sets, SegmentationMode segmentation) {
    return sets[set_index(segmentation)];
}

std::optional<std::size_t> find_segment(const LiveSet& set, std::string_view segment_key) {
    const auto& keys = set.segment_keys;
    const auto found = std::find(keys.rbegin(), keys.rend(), segment_key);
    if (found == keys.rend()) {
        return std::nullopt;
    }
    // The distance to rend counts the found key and those before it. For keys a, b, a, searching a
    // stops at the last one with distance 3, hence index 2.
    const auto index = static_cast<std::size_t>(std::distance(found, keys.rend()) - 1);
    if (index >= set.turns.size()) {
        return std::nullopt;
    }
    return index;
}

bool face_translation_rule(SessionMode mode, bool has_record_langs) {
    return mode == SessionMode::FaceToFace || (mode == SessionMode::RecordOnly && has_record_langs);
}

Turn payload_to_turn(const TranscriptPayload& payload, const TurnInputs& in, std::uint32_t& turn_counter) {
    Turn turn;
    if (in.is_me) {
        turn.speaker = kSelfSpeaker;
    } else if (payload.speaker && in.speaker_label) {
        turn.speaker = *in.speaker_label;
    } else {
        turn.speaker = in.peer_fallback_label.value_or(std::string(kDefaultPeerSpeaker));
    }
    // Without a translation the target text stays empty, which the placing functions take as leave
    // to keep the pending turn's translation.
    if (const std::string* target = i18n::translation_for(payload.translations, in.target_lang)) {
        turn.target_text = *target;
    }
    turn.start_sec = whole_seconds(in.elapsed);
    turn.dur_sec = seconds_up(payload.spoken_ms);
    // Each call uses up a number, even for a partial that then takes over its slot's seq or a
    // final that turns out to be a repeat, so committed numbers can have gaps.
    turn.seq = ++turn_counter;
    turn.source_text = in.face_rule ? face_translate::collapse_repeated_text(payload.source) : payload.source;
    turn.role = in.is_me ? Role::Me : Role::Peer;
    turn.self = in.is_me;
    turn.provisional = in.is_partial;
    turn.unattributed = !payload.speaker && !in.is_me;
    turn.onsite = !in.is_me && payload.channel == channel_label(ChannelKind::Mic);
    turn.display_state = kNewTurnDisplayState;
    return turn;
}

void place_partial(PendingTurns& pending, ChannelKind kind, SegmentationMode segmentation, Turn turn,
                   bool same_face_segment) {
    std::optional<Turn>& slot = pending.slot(kind, segmentation);
    if (slot) {
        // If the slot holds seq 5 and this partial drew 8, the pending turn stays 5 and the
        // counter is not set back. The start second likewise stays that of the first partial.
        turn.seq = slot->seq;
        turn.start_sec = slot->start_sec;
        // The worker's translation of this segment survives the next partial.
        if (same_face_segment && turn.target_text.empty()) {
            turn.target_text = std::move(slot->target_text);
            turn.lang_code = std::move(slot->lang_code);
        }
    }
    slot = std::move(turn);
}

std::optional<PlacedFinal> place_final(LiveSets& sets, PendingTurns& pending, ChannelKind kind,
                                       SegmentationMode segmentation, std::string_view segment_key, Turn turn,
                                       bool face_rule, bool same_face_segment) {
    LiveSet& set = live_set(sets, segmentation);
    // A later final of a settled segment amends its turn; the pending partial is the next segment's and stays.
    if (const auto index = find_segment(set, segment_key)) {
        Turn& existing = set.turns[*index];
        // Under the face rule a differing provider translation alone is no change, since it would
        // not be stored anyway.
        if (existing.source_text == turn.source_text && (face_rule || existing.target_text == turn.target_text)) {
            return std::nullopt;
        }
        existing.source_text = std::move(turn.source_text);
        // A later final of the segment comes in one piece: the first one's duration stands.
        existing.dur_sec = std::max(existing.dur_sec, turn.dur_sec);
        // Under the face rule the worker owns the translation; the provider's does not replace it.
        if (!face_rule) {
            existing.target_text = std::move(turn.target_text);
            existing.lang_code = std::move(turn.lang_code);
        }
        set.revisions.changed(*index);
        // The amended turn keeps its seq, start second and speaker. The pointer leads into the
        // set's vector, so use it before another turn is appended, which may move the elements.
        return PlacedFinal{.turn = &existing, .segmentation = segmentation};
    }
    // Taken only after the amend case has returned, or a late final would wipe the next segment's
    // partial.
    std::optional<Turn> taken = std::exchange(pending.slot(kind, segmentation), std::nullopt);
    if (face_rule && same_face_segment && turn.target_text.empty() && taken) {
        turn.target_text = taken->target_text;
        turn.lang_code = taken->lang_code;
    }
    if (taken) {
        // The final was built with the elapsed time at its own arrival; the pending turn knows
        // when the segment began. The final's own seq stands.
        turn.start_sec = taken->start_sec;
    }
    set.turns.push_back(std::move(turn));
    set.segment_keys.emplace_back(segment_key);
    set.revisions.changed(set.turns.size() - 1);
    return PlacedFinal{.turn = &set.turns.back(), .segmentation = segmentation, .appended = true};
}

std::vector<std::pair<Turn, SegmentationMode>> commit_pending_partial(PendingTurns& pending, LiveSets& sets,
                                                                      ChannelKind kind) {
    std::vector<std::pair<Turn, SegmentationMode>> committed;
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        std::optional<Turn> turn = std::exchange(pending.slot(kind, segmentation), std::nullopt);
        // The exchange has already emptied the slot, so a turn without any text is dropped for
        // good.
        if (!turn || (turn->source_text.empty() && turn->target_text.empty())) {
            continue;
        }
        turn->provisional = false;
        LiveSet& set = live_set(sets, segmentation);
        // A pending turn carries no segment key, so one is made from channel and seq, such as
        // "mic-final-7".
        set.segment_keys.push_back(fmt::format("{}-final-{}", channel_label(kind), turn->seq));
        // The set gets a copy first, as the original is moved into the result below.
        set.turns.push_back(*turn);
        set.revisions.changed(set.turns.size() - 1);
        committed.emplace_back(std::move(*turn), segmentation);
    }
    return committed;
}

void settle_provisional_turns(LiveSets& sets) {
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        LiveSet& set = live_set(sets, segmentation);
        for (std::size_t i = 0; i < set.turns.size(); ++i) {
            Turn& turn = set.turns[i];
            // Turns that are already settled are not noted, so views redo only those whose state
            // changes here.
            if (turn.provisional || turn.provisional_until_ms) {
                turn.provisional = false;
                turn.provisional_until_ms.reset();
                set.revisions.changed(i);
            }
        }
    }
}

std::vector<TranscriptTurnBinding> live_transcript_bindings(const LiveSets& sets) {
    std::vector<TranscriptTurnBinding> bindings;
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        const LiveSet& set = live_set(sets, segmentation);
        // Should the lists differ in length, only positions present in both are bound.
        const std::size_t count = std::min(set.turns.size(), set.segment_keys.size());
        for (std::size_t i = 0; i < count; ++i) {
            if (!set.segment_keys[i].empty()) {
                bindings.push_back(
                    {.segment_key = set.segment_keys[i], .seq = set.turns[i].seq, .segmentation = segmentation});
            }
        }
    }
    return bindings;
}

}  // namespace halvet
