// The source stream of an OpenAI translation session: segments cut where the source transcript ends a sentence,
// each carrying its own sentence's translation.
//
// The service translates a sentence once it has heard it, so the translation reaches us after the sentence's cut:
// in one burst, or trailing into the next sentence's words. A segment cut after ending sentences therefore waits
// ("settles") until the translation that follows has ended a sentence, has paused for kTranslationWait, or never
// began; the translation that arrives meanwhile is its own. The next segment's partials are kept back until then
// (with their times), so a consumer still sees one segment at a time.
//
// A sentence may be translated as more sentences than it has (or a segment's sentences as fewer). Translation that
// begins before the open sentence has ended cannot be that sentence's: while the last settled segment's translation
// has not paused for kTranslationWait (counted from its settling when it had none), it is that segment's tail. The
// settled segment's Final then goes out again with the longer translation, and a consumer rewrites the segment's
// texts. A translated sentence is never split between two segments. Translation without a sentence to belong to
// (before any settled, or after a pause, with no words since) is left out rather than shown under another.
//
//   SourceStream stream({.target = Lang::ZhCn, .source_transcript = true}, sink);
//   stream.add_source("Hello everyone.", unix_ms);   // Partial
//   stream.cut(now, unix_ms);                         // settling: no Final yet
//   stream.add_translation("大家好。", now, unix_ms); // Final 'Hello everyone.' 大家好。
//   stream.flush(unix_ms);                            // the close: every segment's Final, oldest first
//
// One owner (the translation reader); no locking.
#pragma once

#include "model-sdk/providers/openai_realtime/reader_common.h"
#include "model-sdk/segment.h"
#include "types/lang.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::openai_realtime {

// A settling segment whose translation has not begun, or has paused, this long settles as it stands: the service
// leaves some sentences untranslated, and the next sentence's words wait meanwhile.
inline constexpr Duration kTranslationWait = std::chrono::seconds(3);

class SourceStream {
public:
    struct Config {
        Lang target = Lang::ZhCn;
        // Without a source transcript there is nothing to pair: the stream gathers the translation alone.
        bool source_transcript = true;
    };

    SourceStream(Config config, EventSink events);

    void add_source(std::string_view delta, std::uint64_t unix_ms);
    // The segment the translation went to; none when it was left out.
    std::optional<SegmentId> add_translation(std::string_view delta, TimePoint now, std::uint64_t unix_ms);
    // Ends the open segment (a sentence end, a silence or a boundary request); a fresh one opens.
    void cut(TimePoint now, std::uint64_t unix_ms);
    // Settles the oldest settling segment once its wait has run out.
    void on_timers(TimePoint now, std::uint64_t unix_ms);
    std::optional<TimePoint> next_deadline() const;
    // Every segment's Final, oldest first, as its texts stand; nothing is left settling. The open segment stays.
    void flush(std::uint64_t unix_ms);
    // A fresh open segment (after flush).
    void start_next();

    const std::string& open_source() const { return m_open.state.source; }

private:
    // A partial kept back while an older segment settles: its time and how much of each text it showed.
    struct Unsent {
        std::uint64_t unix_ms = 0;
        std::size_t source_bytes = 0;
        std::size_t translation_bytes = 0;
    };
    struct Segment {
        SegmentState state;
        std::uint64_t spoken_ms = 0;  // when its last source words arrived
        std::vector<Unsent> unsent;
        std::optional<TimePoint> due;            // the oldest settling segment only
        std::optional<TimePoint> translated_at;  // when its last translation arrived
    };

    static Segment fresh();
    // The translation that arrives now belongs to the last settled segment.
    bool takes_tail(TimePoint now) const;
    // Adds to the last settled segment's translation and sends its Final again.
    void amend(std::string_view delta, TimePoint now, std::uint64_t unix_ms);
    void settle_front(TimePoint now, std::uint64_t unix_ms);
    // Its translation has ended a sentence (its source ended none: nothing to wait for).
    static bool translated(const SegmentState& state);
    // Sends the partials kept back for a segment that the consumer sees from now on.
    void show(Segment& segment);
    // Settles from the oldest segment on every one that waits no longer; the first that waits is shown.
    void advance(TimePoint now, std::uint64_t unix_ms);

    Config m_config;
    EventSink m_events;
    Segment m_open;
    std::deque<Segment> m_settling;
    // The last segment whose Final went out: a tail of its translation amends it.
    std::optional<Segment> m_settled;
};

}  // namespace halvet::openai_realtime
