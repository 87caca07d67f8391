/*
 * Uses the buffered speaking hints to name the live meeting's unnamed speakers and to move runs of
 * turns that the hints give to someone else. buffer_speaker_hints takes in a request's events and,
 * once enough recording time has passed, starts apply_meet_hints. That pass computes intervals and
 * turn spans once, names speakers, then hands the same data to split_step. Naming comes first
 * because splitting needs to know who owns a speaker's turns. The buffer, the time of the last
 * pass and the runs already moved persist between passes in the meeting state.
 */
#include "app/core/live/meet_hints.h"

#include "app/core/live/live_events.h"
#include "app/core/live/live_turns.h"
#include "app/core/support/app_paths.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace halvet {

namespace {

// Chinese for "me". Entries with this label are neither named nor split, and fold_target does not
// move turns onto them.
constexpr std::string_view kOwnLabel = "我";

// Decides only whose turns are examined. fold_target does not apply the id tests, so a "split-"
// entry can still receive turns.
bool hint_candidate(const SpeakerMapEntry& entry) {
    return entry.info.label != kOwnLabel && !entry.id.starts_with("mic-") && !entry.id.starts_with("split-");
}

}  // namespace

// A candidate speaker with turns, as the pass found it.
struct MeetHints::Cluster {
    // `id` finds the entry in the speaker map, while `key` is its label, the value that turns
    // carry as their speaker.
    std::string id;
    std::string key;
    // turns, spans and followed are filled together, one element per turn, and share their index.
    std::vector<HintTurn> turns;
    std::vector<HintSpan> spans;
    // Whether a turn of any speaker comes after this one in the meeting.
    std::vector<bool> followed;
    std::optional<std::string> verdict;
};

// The answer is kept in m_enabled; once that is set, later calls neither read the environment nor
// log again.
bool MeetHints::meet_hints_enabled() {
    if (!m_enabled) {
        const app_paths::Environment env =
            m_ctx.seams.environment ? *m_ctx.seams.environment : app_paths::Environment::process();
        m_enabled = meet_hints_switch(env.variable("HALVET_MEET_HINTS"));
        if (!*m_enabled) {
            log_to(m_ctx.log(), LogLevel::Info, kMeetHintsLogTarget, "[meet-hints] disabled via HALVET_MEET_HINTS=0");
        }
    }
    return *m_enabled;
}

float MeetHints::recording_now() const {
    // Truncated to whole seconds: 12.9 s of recording reads as 12.
    return static_cast<float>(std::chrono::duration_cast<std::chrono::seconds>(m_ctx.elapsed()).count());
}

void MeetHints::buffer_speaker_hints(const std::vector<HintEvent>& events) {
    MeetHintState& hints = m_ctx.state.meet_hints;
    // A negative clock value is raised to 0 first, as the unsigned cast would turn it into a huge
    // one.
    const auto wall_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(m_ctx.clock().unix_ms(), 0));
    const float now = recording_now();
    const std::size_t appended = buffer_hints(hints, events, wall_ms, now);
    log_to(m_ctx.log(), LogLevel::Debug, kMeetHintsLogTarget, "[meet-hints] +{} events (buf {})", appended,
           hints.buffer.size());
    // The time is taken even when the pass changes nothing.
    if (now - hints.last_pass >= kMeetHintPassInterval) {
        // With a last pass at 10, requests at 12 and 14 only add to the buffer and one at 15
        // starts the next pass.
        hints.last_pass = now;
        apply_meet_hints();
    }
}

void MeetHints::apply_meet_hints() {
    const MeetHintState& hints = m_ctx.state.meet_hints;
    // Buffering does not look at the switch, so the buffer can hold hints while the passes are
    // off.
    if (!meet_hints_enabled() || hints.buffer.empty()) {
        return;
    }
    // Stays empty when there is no speaker data, no snapshot or no graph from it; fold_target then
    // skips its cannot-link check.
    std::optional<CannotLinkGraph> graph;
    if (m_ctx.seams.speaker_data) {
        if (auto snapshot = m_ctx.seams.speaker_data->speaker_cannot_link_snapshot(ChannelKind::System)) {
            if (auto built = CannotLinkGraph::from_snapshot(std::move(*snapshot))) {
                graph = std::move(*built);
            }
        }
    }
    const float now = recording_now();
    const std::vector<NameIntervals> intervals = hint_intervals(hints.buffer, now);

    std::vector<HintTurn> sorted;
    // Only the set shown under the current priority is examined; the same priority is handed to
    // reassign_run_live with the run.
    for (const Turn& turn : live_set(m_ctx.state.live_sets, m_ctx.config().priority).turns) {
        sorted.push_back({turn.seq, turn.start_sec, turn.speaker});
    }
    sort_hint_turns(sorted);
    // Taken over all speakers' turns, so a turn ends where anybody's next one starts.
    const std::vector<HintSpan> spans = turn_spans(sorted, now);
    // The order as it was before this pass moved anything; run_at_block_tail checks each run
    // against it.
    std::vector<std::pair<std::int64_t, std::string>> snapshot;
    snapshot.reserve(sorted.size());
    for (const HintTurn& turn : sorted) {
        snapshot.emplace_back(turn.seq, turn.key);
    }

    SpeakerMap& map = m_ctx.seams.speakers->speaker_map();
    std::vector<Cluster> clusters;
    std::size_t renames = 0;
    for (const SpeakerMapEntry& entry : map.entries_sorted()) {
        if (!hint_candidate(entry)) {
            continue;
        }
        Cluster cluster{.id = entry.id, .key = entry.info.label};
        float total = 0;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (sorted[i].key == cluster.key) {
                cluster.turns.push_back(sorted[i]);
                cluster.spans.push_back(spans[i]);
                cluster.followed.push_back(i + 1 < sorted.size());
                // Adds up the capped spans, so a turn brings at most 30 s to the total the verdict
                // is measured against.
                total += std::max(0.0f, spans[i].end - spans[i].start);
            }
        }
        if (cluster.turns.empty()) {
            continue;
        }
        if (total > 0) {
            cluster.verdict = cluster_name_verdict(cluster.spans, total, intervals);
        }
        const SpeakerInfo* info = map.find(cluster.id);
        // An existing name is never replaced, and an entry flagged as set by the user stays
        // unnamed even when its display name is empty.
        if (cluster.verdict && info != nullptr && !info->display_name && !info->display_name_user_set) {
            map.rename(cluster.id, *cluster.verdict);
            log_to(m_ctx.log(), LogLevel::Info, kMeetHintsLogTarget, "[meet-hints] name '{}' = '{}': applied",
                   cluster.key, *cluster.verdict);
            ++renames;
        }
        // Kept without a verdict too, since a display name already in the map can serve as the
        // owner in split_step.
        clusters.push_back(std::move(cluster));
    }

    const std::size_t moved = split_step(clusters, intervals, snapshot, graph);
    // Saving and redrawing happen once for the whole pass, and not at all when it changed nothing.
    if (renames + moved > 0) {
        m_events.persist_live_snapshot();
        m_ctx.seams.window->request_redraw();
    }
}

std::size_t MeetHints::split_step(const std::vector<Cluster>& clusters, const std::vector<NameIntervals>& intervals,
                                  const std::vector<std::pair<std::int64_t, std::string>>& snapshot,
                                  const std::optional<CannotLinkGraph>& graph) {
    LogSink& log = m_ctx.log();
    std::size_t moved = 0;
    for (const Cluster& cluster : clusters) {
        // Looked up again so that a name applied earlier in this pass is seen.
        const SpeakerInfo* info = m_ctx.seams.speakers->speaker_map().find(cluster.id);
        // A display name wins over the verdict, even where the hints spell the person differently.
        const std::optional<std::string> owner =
            info != nullptr && info->display_name ? info->display_name : cluster.verdict;
        // Without an owner there is no telling which labels belong to somebody else.
        if (!owner) {
            log_to(log, LogLevel::Debug, kMeetHintsLogTarget,
                   "[meet-hints] '{}': no owner yet, skipping split detection", cluster.key);
            continue;
        }
        std::vector<std::optional<std::string>> labels;
        labels.reserve(cluster.spans.size());
        for (HintSpan span : cluster.spans) {
            labels.push_back(turn_label(span, intervals));
        }
        const std::vector<SplitRun> runs = split_runs(labels, cluster.spans, cluster.followed, *owner);
        // If the owner is "Anna" and the hints label all five turns "Anna K.", the single run of
        // five gives 25 >= 20 and the turns stay put.
        if (naming_diverges(labels, runs, *owner)) {
            log_to(log, LogLevel::Info, kMeetHintsLogTarget,
                   "[meet-hints] skipped (naming divergence): '{}' owner='{}' ({} run(s), {} turns)", cluster.key,
                   *owner, runs.size(), cluster.turns.size());
            continue;
        }
        for (const SplitRun& run : runs) {
            const std::int64_t seq = cluster.turns[run.first].seq;
            // A run is known by its speaker's key and its first turn's seq, so one that has since
            // grown at its end is still recognised.
            if (m_ctx.state.meet_hints.applied_splits.contains({cluster.key, seq})) {
                log_to(log, LogLevel::Debug, kMeetHintsLogTarget,
                       "[meet-hints] split '{}'→'{}' @seq{}: skipped (dedup)", cluster.key, run.name, seq);
                continue;
            }
            if (!run_at_block_tail(snapshot, cluster.turns[run.first + run.count - 1].seq, cluster.key)) {
                log_to(log, LogLevel::Debug, kMeetHintsLogTarget,
                       "[meet-hints] skipped (run not at block tail): '{}'→'{}' @seq{}", cluster.key, run.name, seq);
                continue;
            }
            std::optional<std::string> target_key = fold_target(cluster, run.name, graph);
            // One turn is thin evidence for merging into an existing speaker, so it becomes a new
            // split instead.
            if (target_key && run.count == 1) {
                log_to(log, LogLevel::Debug, kMeetHintsLogTarget,
                       "[meet-hints] split '{}'→'{}' @seq{}: single-turn run, not auto-folded (NewSpeaker instead)",
                       cluster.key, run.name, seq);
                target_key.reset();
            }
            // Read before target_key is moved from, and needed again for the log line after the
            // move.
            const bool fold = target_key.has_value();
            RunTarget target =
                fold ? RunTarget::existing(std::move(*target_key))
                     : RunTarget::new_split(run.name, Provenance::automatic(split_evidence(run), cluster.id));
            // Handed over as found: resolved again from its first turn, the run would end at the first turn of
            // another speaker between the cluster's own.
            windows::shared::RunTimeRange range{.seqs = {},
                                                .first_time = cluster.turns[run.first].start_sec,
                                                .last_time = cluster.turns[run.first].start_sec};
            // Collects the seqs of exactly this run and widens the time range from its first turn
            // to cover all of them.
            for (std::size_t i = run.first; i < run.first + run.count; ++i) {
                const HintTurn& turn = cluster.turns[i];
                range.seqs.push_back(turn.seq);
                range.first_time = std::min<std::int64_t>(range.first_time, turn.start_sec);
                range.last_time = std::max<std::int64_t>(range.last_time, turn.start_sec);
            }
            // Without a corrections object the run counts as refused, the same as when
            // reassign_run_live returns nothing.
            const std::optional<std::string> result =
                m_corrections == nullptr
                    ? std::nullopt
                    : m_corrections->reassign_run_live(cluster.key, range, m_ctx.config().priority, std::move(target),
                                                       /*manual=*/false);
            if (!result) {
                log_to(log, LogLevel::Info, kMeetHintsLogTarget,
                       "[meet-hints] split '{}'→'{}' @seq{}: reassign_run_live returned None", cluster.key, run.name,
                       seq);
                continue;
            }
            // Recorded only after success, so a run that was skipped or refused is tried again in
            // the next pass.
            m_ctx.state.meet_hints.applied_splits.insert({cluster.key, seq});
            log_to(log, LogLevel::Info, kMeetHintsLogTarget,
                   "[meet-hints] {} '{}'→'{}' @seq{} ({:.0f}s–{:.0f}s): applied", fold ? "fold" : "split", cluster.key,
                   run.name, seq, run.start, run.end);
            ++moved;
        }
    }
    return moved;
}

// Returns the label of the one speaker who goes by `name`, or nothing, in which case the caller
// makes a new split.
std::optional<std::string> MeetHints::fold_target(const Cluster& cluster, const std::string& name,
                                                  const std::optional<CannotLinkGraph>& graph) {
    const std::vector<SpeakerMapEntry> entries = m_ctx.seams.speakers->speaker_map().entries_sorted();
    const SpeakerMapEntry* target = nullptr;
    for (const SpeakerMapEntry& entry : entries) {
        // An entry without a display name compares unequal to any name.
        if (entry.info.label != kOwnLabel && entry.info.display_name == name) {
            if (target != nullptr) {
                return std::nullopt;  // two speakers go by the name: which one is meant is unknown
            }
            target = &entry;
        }
    }
    if (target == nullptr) {
        return std::nullopt;
    }
    if (graph) {
        for (const SpeakerMapEntry& entry : entries) {
            // Several entries can share the target's label, so each of them is checked, and one
            // cannot-link with the cluster is enough to refuse the fold.
            if (entry.id != cluster.id && entry.info.label == target->info.label &&
                graph->blocks(cluster.id, entry.id)) {
                return std::nullopt;
            }
        }
    }
    return target->info.label;
}

}  // namespace halvet
