// The speaker corrections on the UI thread: the identity suggestions and the correction contexts of a frame of 2,000
// rows (< 2 ms), a saved run move over 10,000 turns (< 30 ms of UI thread, the Translation read included), the store
// write of a 5,000-turn run, and a merge undo that restores five voiceprints and rewrites the seed file (< 16 ms).
// The corrections act on a plain window of their own; store writes are queued and run outside the timing unless the
// write itself is measured.
#include "app/core/corrections/correction_context.h"
#include "app/core/corrections/correction_writes.h"
#include "app/core/corrections/review_corrections.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/store/voiceprints.h"
#include "app/core/voiceprint/voiceprint_session.h"
#include "base/log_sink.h"
#include "bench/bench_database.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace halvet {
namespace {

// Runs the correction code against BenchWindow, a port that answers from plain members, so neither
// a real window nor live persistence takes part in the times. Where stored data is needed, a
// scratch database is opened first and filled before the loop. Corrections change the state they
// work on, so the loops that measure them put the turns, map or records back with the clock
// paused, while the store write swaps its direction instead. The log sink turns down every level,
// which keeps logging out of the figures.
class NullSink final : public LogSink {
public:
    bool enabled(LogLevel, std::string_view) const override { return false; }
    void write(LogLevel, std::string_view, std::string_view) override {}
};

// A window with a live meeting and a saved one on view, as plain values; saved writes wait in `queued`.
class BenchWindow final : public CorrectionsWindowPort {
public:
    bool live_target() const override { return live; }
    std::optional<std::string> live_session_id() const override { return std::nullopt; }
    SessionMode live_mode() const override { return SessionMode::Translate; }
    // Any segmentation other than Source gets the translation list. The reference lets corrections
    // change the turns in place.
    std::vector<Turn>& live_turns(SegmentationMode segmentation) override {
        return segmentation == SegmentationMode::Source ? source : translation;
    }
    std::vector<Turn*> live_partials() override { return {}; }
    SpeakerOverrideLayer& live_overrides() override { return layer; }
    SpeakerMap& speaker_map() override { return map; }
    void disown_person(std::int64_t person_id) override { disowned.insert(person_id); }
    void readmit_person(std::int64_t person_id) override { disowned.erase(person_id); }
    std::optional<std::string>& remembered_speaker_label() override { return remembered; }
    // The pointer leads into the optional, so it is valid only until enrolment is reset; null
    // means that no enrolment runs.
    VoiceprintSession* voiceprint_session() override { return enrolment ? &*enrolment : nullptr; }
    // The three persist calls do nothing, so a live correction is timed without its saving.
    void persist_live_turn(const Turn&, SegmentationMode) override {}
    void persist_live_snapshot() override {}
    void persist_live_speaker_overrides() override {}
    SpeakerReviewState& review_state() override { return review; }
    Session& viewed_session() override { return viewed; }
    SessionMode viewed_mode() const override { return SessionMode::Translate; }
    // Only the Source turns are on view. A correction that needs the Translation turns of a saved
    // meeting does not find them here.
    std::vector<ViewedTurnList> viewed_turn_lists() override { return {{SegmentationMode::Source, &source}}; }
    // The same layer as live_overrides, so live and viewed corrections in one window would mix.
    // Each benchmark uses only one of the two.
    SpeakerOverrideLayer& viewed_overrides() override { return layer; }
    bool is_stored(const std::string&) const override { return true; }
    // No timeline here: the rows show the keys their turns carry.
    std::set<std::string> row_speakers() override {
        std::set<std::string> labels;
        for (const Turn& turn : source) {
            labels.insert(turn.speaker);
        }
        return labels;
    }
    // Keeps the write without running it and ignores the session id, so neither the store nor the
    // search text is touched during the call.
    void write_then_sync_search_text(const std::string&, std::function<void()> write) override {
        queued.push_back(std::move(write));
    }
    void request_redraw() override {}

    void run_queued() {
        for (auto& write : std::exchange(queued, {})) {
            write();
        }
    }

    // Corrections go to the viewed meeting unless a benchmark sets this, as the merge undo does.
    bool live = false;
    std::vector<Turn> source;
    std::vector<Turn> translation;
    SpeakerOverrideLayer layer;
    SpeakerMap map;
    std::set<std::int64_t> disowned;
    std::optional<std::string> remembered;
    std::optional<VoiceprintSession> enrolment;
    SpeakerReviewState review;
    Session viewed;
    std::vector<std::function<void()>> queued;
};

// Seqs start at 1 and a turn starts every 3 s. Speakers rotate from the seq: with four, turns 1 to
// 4 are B, C, D, A. The speaker count must not be 0, and above 26 the labels leave the letters.
std::vector<Turn> turns_of(std::uint32_t count, std::uint32_t speakers) {
    std::vector<Turn> turns;
    for (std::uint32_t seq = 1; seq <= count; ++seq) {
        Turn t;
        t.seq = seq;
        t.start_sec = seq * 3;
        t.speaker = std::string(1, static_cast<char>('A' + seq % speakers));
        t.source_text = fmt::format("第 {} 句", seq);
        turns.push_back(std::move(t));
    }
    return turns;
}

void BM_SuggestionsAndContextsOfAFrame(benchmark::State& state) {
    SpeakerMap map;
    for (int i = 0; i < 8; ++i) {
        (void)map.ensure(fmt::format("speaker-{}", i), windows::shared::kSpeakerPalette);
    }
    IdentitySuggestionRevision revision{.revision = 1, .model_space = "m", .suggestions = {}};
    std::map<std::int64_t, std::string> persons;
    for (int i = 0; i < 8; ++i) {
        // Person ids start at 1 and speakers at 0, so person 1 is suggested for speaker-0 and
        // person 8 for speaker-7.
        persons[i + 1] = fmt::format("Person {}", i);
        revision.suggestions.push_back({.person_id = i + 1,
                                        .speaker_id = fmt::format("speaker-{}", i),
                                        .model_space = "m",
                                        .similarity = 0.8f,
                                        .evidence = {}});
    }
    // The second entry is empty, so the menu items are also built with a slot that has no
    // revision.
    const std::vector<std::optional<IdentitySuggestionRevision>> revisions = {revision, std::nullopt};
    const std::vector<Turn> rows = turns_of(2000, 8);
    SpeakerOverrideLayer layer;
    for (const Turn& t : rows) {
        layer.record_automatic({TranscriptSegmentation::Source, t.seq}, t.speaker, 1, "provider-final");
    }
    for (auto _ : state) {
        // Gathered once per frame and shared by all 2,000 rows, so the suggestions are not worked
        // out again for each row.
        const auto inputs =
            LiveContextInputs::of(map, layer, identity_suggestion_menu_items(revisions, map, persons, {}));
        std::size_t built = 0;
        for (const Turn& t : rows) {
            // Counts the rows that get a context. Handing the sum to DoNotOptimize keeps the calls
            // from being dropped as unused.
            built += live_correction_context(inputs, t).has_value();
        }
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_SuggestionsAndContextsOfAFrame)->Unit(benchmark::kMillisecond);

// A saved meeting of `turns` Source turns stored with its Translation turns; its id is on view.
std::string store_meeting(BenchWindow& window, std::uint32_t turns) {
    PersistedSession record;
    record.title = "Long";
    record.date = "2026-12-16";
    auto id = db::insert_session(record, 1);
    // On a failed insert the window keeps no id, turns or speakers, and the caller gets an empty
    // id.
    if (!id) {
        return {};
    }
    window.viewed.id = std::to_string(*id);
    window.source = turns_of(turns, 4);
    auto conn = db::open();
    if (conn) {
        (void)db::replace_turn_sets_on(*conn, window.viewed.id,
                                       {db::TurnSet{SegmentationMode::Translation, turns_of(turns, 4)},
                                        db::TurnSet{SegmentationMode::Source, window.source}},
                                       1);
    }
    // The same four keys that turns_of gives with four speakers, so each turn on view has a
    // speaker entry.
    for (char key : std::string("ABCD")) {
        Speaker speaker;
        speaker.label = std::string(1, key);
        speaker.sid = fmt::format("s-{}", key);
        window.viewed.speakers.push_back(speaker);
    }
    return window.viewed.id;
}

void BM_ReassignRunHistoryOf10000Turns(benchmark::State& state) {
    bench::BenchDatabase database("reassign-history");
    NullSink sink;
    BenchWindow window;
    store_meeting(window, 10000);
    // Every turn B: one run of 10,000 turns from the anchor on.
    for (Turn& t : window.source) {
        // Changes only the turns in memory; the stored ones keep their four rotating speakers.
        t.speaker = "B";
    }
    // Copied after the relabelling. Taken before it, the reset would bring back the rotation,
    // where turn 1 is B and turn 2 already C, and the run would be one turn long.
    const std::vector<Turn> shown = window.source;
    PendingSpeakerRename rename;
    SpeakerCorrections corrections(window, rename, {.log = &sink});
    for (auto _ : state) {
        auto moved = corrections.reassign_run_history("B", 1, RunTarget::existing("C"), true, true);
        benchmark::DoNotOptimize(moved);
        // Restores the run of B, the empty layer and the empty queue off the clock, so each pass
        // starts alike. The queued writes are dropped, not run, which leaves the database as it
        // was.
        state.PauseTiming();
        window.source = shown;
        window.layer = {};
        window.queued.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ReassignRunHistoryOf10000Turns)->Unit(benchmark::kMillisecond);

void BM_WriteARunOf5000Turns(benchmark::State& state) {
    bench::BenchDatabase database("run-write");
    NullSink sink;
    BenchWindow window;
    const std::string id = store_meeting(window, 5000);
    // E is not among the stored keys A to D, so after the first pass the turns under E are just
    // those it moved there. The last second is 15,000, the start of turn 5,000.
    corrections::RunMoveWrite move{.session_id = id,
                                   .source_key = "B",
                                   .target_key = "E",
                                   .primary = SegmentationMode::Source,
                                   .seqs = {},
                                   .first_sec = 0,
                                   .last_sec = 5000 * 3,
                                   .overrides = {}};
    for (std::uint32_t seq = 1; seq <= 5000; ++seq) {
        move.seqs.push_back(seq);
    }
    bool back = false;
    for (auto _ : state) {
        corrections::write_history_run_move(move, std::nullopt, sink);
        // Back and forth, so that every run moves the same turns.
        std::swap(move.source_key, move.target_key);
        back = !back;
    }
    benchmark::DoNotOptimize(back);
}
BENCHMARK(BM_WriteARunOf5000Turns)->Unit(benchmark::kMillisecond);

void BM_MergeUndoRestoringFiveVoiceprints(benchmark::State& state) {
    bench::BenchDatabase database("merge-undo");
    NullSink sink;
    // The process id keeps runs at the same time out of each other's folder.
    const auto files = std::filesystem::temp_directory_path() / fmt::format("halvet-bench-vp-{}", ::getpid());
    std::filesystem::create_directories(files);
    // Comes before any enrolment or correction, so that voiceprint files go to the benchmark's
    // folder. The settings point at the local sink, so they must be cleared before this function
    // returns.
    voiceprint::configure({.model_space = [] { return voiceprint::model_space_for(DiarizerEngine::FluidAudio, ""); },
                           .files_dir = [files]() -> Result<std::filesystem::path> { return files; },
                           .log = &sink});
    auto conn = db::open();
    (void)db::execute(*conn, "INSERT INTO persons (id, name, created_at, updated_at) VALUES (5, 'Bob', 0, 0)");
    std::vector<DeletedVoiceprint> kept;
    // Stores each voiceprint and reads it back in full, since the undo needs whole rows to
    // restore. One that fails to store or load is left out, so kept may hold fewer than five.
    for (int i = 0; i < 5; ++i) {
        auto id = db::enroll_voiceprint_on(*conn, std::nullopt, 5, fmt::format(R"({{"id":"x","emb":[{}]}})", i),
                                           "system", 256, "wespeaker-256");
        if (id) {
            if (auto row = db::load_full_voiceprint(5, *id); row && *row) {
                kept.push_back({**row});
            }
        }
    }
    BenchWindow window;
    window.live = true;
    // With two speakers the odd seqs are B and the even ones A, so 1,000 turns take part in the
    // merge.
    window.source = turns_of(2000, 2);
    window.translation = turns_of(2000, 2);
    window.enrolment = VoiceprintSession::begin(false);
    (void)window.map.ensure("speaker-0", windows::shared::kSpeakerPalette);
    (void)window.map.ensure("speaker-1", windows::shared::kSpeakerPalette);
    PendingSpeakerRename rename;
    SpeakerCorrections corrections(window, rename, {.log = &sink});
    SpeakerReview review(window, corrections, {.log = &sink});
    for (auto _ : state) {
        // Everything up to ResumeTiming stages the merge again by hand, so only the undo is timed.
        state.PauseTiming();
        // The rows are there from the enrolment on the first pass and from the last undo on later
        // ones. They have to go, or there would be nothing to restore.
        for (const DeletedVoiceprint& voiceprint : kept) {
            (void)db::delete_voiceprint(voiceprint.row.person_id, voiceprint.row.id);
        }
        // The initialisers run from top to bottom, and that order counts: merged_info copies
        // speaker-1 before merge_reporting folds it into speaker-0. The dereference needs
        // speaker-1 in the map, so each pass relies on the undo before it.
        MergeRecord record{.merged_id = "speaker-1",
                           .merged_label = "B",
                           .merged_info = *window.map.find("speaker-1"),
                           .target_id = "speaker-0",
                           .target_label = "A",
                           .moved_redirects = window.map.merge_reporting("speaker-1", "speaker-0"),
                           .moved = {},
                           .voiceprints = kept,
                           .rejected_person = 5};
        // Does the merge's relabelling and notes the seqs, which tell the undo which A turns were
        // B before.
        for (Turn& t : window.source) {
            if (t.speaker == "B") {
                t.speaker = "A";
                record.moved.source.push_back(t.seq);
            }
        }
        // Assigned, not appended, so the undo finds exactly one record on each pass.
        review.state().merges = {std::move(record)};
        state.ResumeTiming();
        review.undo_rename_merge("speaker-1");
    }
    // Taken down in order: the enrolment ends while its settings still hold, then the settings let
    // go of the sink and folder, and the folder is deleted last.
    window.enrolment.reset();
    voiceprint::configure({});
    std::filesystem::remove_all(files);
}
BENCHMARK(BM_MergeUndoRestoringFiveVoiceprints)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
