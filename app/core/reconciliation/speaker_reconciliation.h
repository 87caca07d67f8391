// The diarizer's final pass merged into a saved meeting's speaker timeline, and what start-up resumes of it: one
// detached thread per job or alias candidate does the store work, and a UI task hands its committed timeline to the
// window. `MainWindow` forwards its methods here.
//
//   SpeakerReconciliationController reconciliation(std::make_unique<MyWindowState>(...));
//   reconciliation.recover_final_session_reconciliations();        // once, when the window is built
//   reconciliation.spawn_final_session_reconciliation("42", input, std::move(capture));   // after the save
//
// Thread rule: UI thread only, except the run_* functions, which are the threads' bodies (any thread but the UI's:
// they block on the store and on the diarizers).
#pragma once

#include "app/core/channel/channel_speaker_state.h"
#include "app/core/channel/final_reconciliation_capture.h"
#include "app/core/entity/reply.h"
#include "app/core/entity/ui_task.h"
#include "app/core/store/alias_candidates.h"
#include "app/core/store/final_pipeline.h"
#include "app/core/view_model/session.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "diarization/reconciliation.h"
#include "diarization/timeline.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// The window state a committed speaker timeline replaces. UI thread only.
class ReconciliationWindow {
public:
    virtual ~ReconciliationWindow() = default;

    // The shown saved meeting's id and the live meeting's id; none when there is no such meeting.
    virtual std::optional<std::string> shown_session_id() const = 0;
    virtual std::optional<std::string> live_session_id() const = 0;

    virtual const std::vector<Turn>& shown_turns() const = 0;
    virtual void set_shown_turns(std::vector<Turn> turns) = 0;
    virtual void set_detail_timeline(SpeakerTimeline timeline) = 0;
    // Rewrites the turns' shown speakers from the detail timeline, with the setting that selecting a meeting uses.
    virtual void project_detail_speaker_display(std::vector<Turn>& turns) const = 0;

    // The live timeline becomes `timeline`; the next live refresh starts again from the channels' whole history.
    virtual void replace_live_timeline(SpeakerTimeline timeline) = 0;

    // Tells the window's observers to re-sync.
    virtual void notify() = 0;
};

// The bounded wait on the diarizers of a saved meeting: the capture's wait_and_snapshot.
using FinalSnapshotWait = std::move_only_function<std::optional<FinalSessionSnapshot>(std::chrono::milliseconds)>;

namespace speaker_reconciliation {

// How long the final thread waits for every diarizer together.
inline constexpr std::chrono::milliseconds kFinalDiarizerWait{12'000};

inline constexpr std::string_view kLogTarget = "speaker_reconciliation";

// The "final-speaker-reconciliation" thread: claim, wait, preserve the candidate, commit. Every store step opens
// its own connection. The committed timeline, or why the meeting keeps its current one.
Result<SpeakerTimelineSnapshot> run_final_session_reconciliation(std::string_view session_id, std::string_view run_id,
                                                                 std::string_view lease_token, FinalSnapshotWait wait,
                                                                 LogSink& log);

// The "recover-final-speaker-reconciliation" thread: claim, then commit from the candidate kept in the job.
Result<FinalSessionPipelineOutcome> run_recovered_final_session_reconciliation(std::string_view session_id,
                                                                               std::string_view run_id,
                                                                               std::string_view lease_token);

// The "recover-speaker-alias-backfill" thread: decides one pending candidate on a connection of its own.
Result<SpeakerAliasBackfillOutcome> run_speaker_alias_backfill_recovery(std::string_view session_id,
                                                                        std::uint64_t generation);

// Hands a committed timeline to the window: the shown meeting's detail timeline and turns, the live meeting's
// timeline (its cursor starts over), then one notification. An invalid snapshot changes and notifies nothing.
void apply_final_session_reconciliation(ReconciliationWindow& window, std::string_view session_id,
                                        const SpeakerTimelineSnapshot& snapshot);

// The UI tasks of the three threads: each awaits its one result, logs a failure (or a sender dropped unsent as
// "worker disappeared") and applies a committed timeline while the window, held weakly, still exists.
entity::Task await_final_result(std::weak_ptr<ReconciliationWindow> window, LogSink* log, std::string session_id,
                                std::string run_id, entity::ReplyReceiver<Result<SpeakerTimelineSnapshot>> reply);
entity::Task await_recovered_result(std::weak_ptr<ReconciliationWindow> window, LogSink* log, std::string session_id,
                                    std::string run_id,
                                    entity::ReplyReceiver<Result<FinalSessionPipelineOutcome>> reply);
entity::Task await_alias_result(std::weak_ptr<ReconciliationWindow> window, LogSink* log, std::string session_id,
                                std::uint64_t generation,
                                entity::ReplyReceiver<Result<SpeakerAliasBackfillOutcome>> reply);

}  // namespace speaker_reconciliation

class SpeakerReconciliationController {
public:
    // `log`: where the threads' and tasks' lines go (the process log when null); it must outlive every thread.
    explicit SpeakerReconciliationController(std::unique_ptr<ReconciliationWindow> window, LogSink* log = nullptr);

    // After the meeting and its speakers were saved: runs the job scheduled under the input's run id on a thread of
    // its own and applies the committed timeline when the window still exists. The thread holds `running` until it
    // has sent its result (or until it fails to start), so that whoever counts it can wait for the run.
    void spawn_final_session_reconciliation(std::string session_id, const ReconciliationInput& input,
                                            FinalSessionReconciliationCapture capture,
                                            std::shared_ptr<void> running = nullptr);
    // The same with the scheduled run id and the wait given directly.
    void spawn_final_session_reconciliation(std::string session_id, std::string run_id, FinalSnapshotWait wait,
                                            std::shared_ptr<void> running = nullptr);

    void apply_final_session_reconciliation(std::string_view session_id, const SpeakerTimelineSnapshot& snapshot) {
        speaker_reconciliation::apply_final_session_reconciliation(*m_window, session_id, snapshot);
    }

    // Start-up: resets interrupted jobs, resumes those with a preserved candidate, then the alias candidates. A
    // failed reset or listing ends the whole recovery for this start.
    void recover_final_session_reconciliations();
    void recover_speaker_alias_backfills();

private:
    std::shared_ptr<ReconciliationWindow> m_window;  // the UI tasks hold it weakly
    LogSink* m_log = nullptr;
};

}  // namespace halvet
