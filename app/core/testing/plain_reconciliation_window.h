// The window state of the speaker reconciliation as plain fields a test sets and reads.
//
//   PlainReconciliationFields fields{.shown_id = "42", .shown_turns = {turn}};
//   SpeakerReconciliationController controller(std::make_unique<PlainReconciliationWindow>(fields));
//   ... fields.detail_timeline, fields.notifications ...
//
// The projection names each turn after the detail timeline's speaker over the turn's seconds, so a test sees which
// timeline the turns were projected from.
//
// UI thread only; the fields must outlive the window.
#pragma once

#include "app/core/reconciliation/speaker_reconciliation.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

struct PlainReconciliationFields {
    std::optional<std::string> shown_id;
    std::vector<Turn> shown_turns;
    std::optional<SpeakerTimeline> detail_timeline;
    std::optional<std::string> live_id;
    std::optional<SpeakerTimeline> live_timeline;
    SpeakerTimelineCursor cursor;
    int notifications = 0;
};

class PlainReconciliationWindow final : public ReconciliationWindow {
public:
    explicit PlainReconciliationWindow(PlainReconciliationFields& fields) : m_fields(fields) {}

    std::optional<std::string> shown_session_id() const override { return m_fields.shown_id; }
    std::optional<std::string> live_session_id() const override { return m_fields.live_id; }
    const std::vector<Turn>& shown_turns() const override { return m_fields.shown_turns; }
    void set_shown_turns(std::vector<Turn> turns) override { m_fields.shown_turns = std::move(turns); }
    void set_detail_timeline(SpeakerTimeline timeline) override { m_fields.detail_timeline = std::move(timeline); }
    void project_detail_speaker_display(std::vector<Turn>& turns) const override {
        for (Turn& turn : turns) {
            const std::uint64_t start_ms = std::uint64_t{turn.start_sec} * 1000;
            const std::uint64_t end_ms = start_ms + std::uint64_t{turn.dur_sec} * 1000;
            auto speaker = m_fields.detail_timeline ? m_fields.detail_timeline->compatibility_speaker(start_ms, end_ms)
                                                    : std::nullopt;
            turn.speaker = speaker.value_or("");
        }
    }
    void replace_live_timeline(SpeakerTimeline timeline) override {
        m_fields.live_timeline = std::move(timeline);
        m_fields.cursor = SpeakerTimelineCursor{};
    }
    void notify() override { ++m_fields.notifications; }

private:
    PlainReconciliationFields& m_fields;
};

}  // namespace halvet
