/*
 * Turns store results into a log line and a plain value, so the caller gets a bool or a list and
 * no error text. The meeting is written first, and its timing anchors follow on a second
 * connection only if that succeeded. Speaker rows and tags are separate calls that do not depend
 * on it here. EndWork is a counter under a mutex: work raises it, finishing lowers it, and a
 * waiter sleeps until it reads zero.
 */
#include "app/core/live/live_persist.h"

#include "app/core/live/live_log_target.h"
#include "app/core/live/meeting_end.h"
#include "app/core/store/db.h"
#include "app/core/store/final_save.h"
#include "app/core/store/tags.h"

#include <fmt/format.h>

namespace halvet {

namespace {

// Works on its own connection, so a failure here cannot undo the meeting already saved. An error
// is returned with its step named and left to the caller to log.
Result<Ok> save_anchors(const std::string& session_id, const std::vector<PersistedTurnTimingAnchors>& anchors) {
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    if (auto begun = conn->exec("BEGIN DEFERRED"); !begun) {
        return err(fmt::format("txn: {}", begun.error()));
    }
    auto written = db::save_transcript_timing_anchors_on(*conn, session_id, anchors);
    Result<Ok> outcome = written;
    if (written) {
        if (auto committed = conn->exec("COMMIT"); !committed) {
            outcome = err(fmt::format("commit transcript timing anchors {}: {}", session_id, committed.error()));
        }
    }
    // Covers both a failed write and a failed commit. The check is needed because SQLite may
    // already have rolled back by itself, and a ROLLBACK outside a transaction is an error.
    if (!outcome && conn->in_transaction()) {
        // The failure is already in `outcome`; a failed rollback ends with the connection anyway.
        (void)conn->exec("ROLLBACK");
    }
    return outcome;
}

}  // namespace

bool run_session_save(const MeetingSaveJob& job, LogSink& log) {
    const std::array<db::TurnSet, 2> sets{
        {{SegmentationMode::Translation, job.translation_turns}, {SegmentationMode::Source, job.source_turns}}};
    // Absent optional parts go in as null pointers. The others point into `job`, which must stay
    // unchanged until the call returns.
    auto saved = db::save_session_full_with_speaker_data_and_reconciliation(
        job.record, sets, job.timeline ? &*job.timeline : nullptr, &job.overrides,
        job.cannot_links ? &*job.cannot_links : nullptr, job.input ? &*job.input : nullptr, db::MissingSession::Insert,
        job.recount ? &*job.recount : nullptr);
    if (!saved) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "persist session: {}", saved.error());
        return false;
    }
    if (!job.anchors.empty()) {
        if (auto anchors = save_anchors(job.record.id, job.anchors); !anchors) {
            log_to(log, LogLevel::Warn, kLiveLogTarget, "persist transcript timing anchors: {}", anchors.error());
        }
    }
    return true;
}

bool run_speaker_save(const std::string& session_id, const std::vector<PersistedSpeaker>& rows, LogSink& log) {
    if (auto saved = db::save_speakers(session_id, rows); !saved) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "save speakers: {}", saved.error());
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::uint32_t>> run_tag_save(const std::string& session_id,
                                                                const std::vector<std::string>& names, LogSink& log) {
    auto stored = db::load_session_tags(session_id);
    auto tags = tags_keeping_source(names, stored ? *stored : std::vector<PersistedTag>{});
    if (auto saved = db::save_session_tags(session_id, tags); !saved) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "save session tags: {}", saved.error());
    }
    // Read after the save, so new tags can show up in it; a failed save still returns the library
    // as it stands.
    auto library = db::load_tag_library();
    return library ? std::move(*library) : std::vector<std::pair<std::string, std::uint32_t>>{};
}

void EndWork::begin() {
    std::lock_guard lock(m_mutex);
    ++m_running;
}

// Needs an earlier begin(): the count is unsigned, so an unmatched call would wrap it to a huge
// number and wait_for() would run into its limit.
void EndWork::end() {
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    m_idle.notify_all();
}

// A shared_ptr runs its deleter even for a null pointer, which is what calls end(). The holder
// therefore tests as false and must not be checked for truth. The captured `work` keeps the
// counter alive until then.
std::shared_ptr<void> EndWork::hold(const std::shared_ptr<EndWork>& work) {
    work->begin();
    return std::shared_ptr<void>(nullptr, [work](void*) { work->end(); });
}

// The count is tested before sleeping, so an idle counter returns true at once, and again at the
// limit. Work begun after the return is not covered.
bool EndWork::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, limit, [this] { return m_running == 0; });
}

std::size_t EndWork::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

}  // namespace halvet
