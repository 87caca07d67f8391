// The user's and the system's corrections of who spoke, on the live meeting and on the saved meeting on view:
// renames, run moves and splits, restoring a default name, disowning an identity and undoing a manual move. Each
// decides at call time whether it acts on the live meeting, changes the window's copy, redraws and stores in the
// background, in the meeting's write order.
//
//   SpeakerCorrections corrections(port, roster.pending_rename(), {});
//   corrections.reassign_run_live("B", 7, SegmentationMode::Source, RunTarget::new_split(std::nullopt,
//                                 Provenance::manual()), /*manual=*/true);              // "C", the split's label
//   corrections.begin_speaker_rename_scoped("speaker-1", true, {.anchored = true, .inline_row = true, .seq = 7});
//   corrections.rename().text = "Host";  corrections.submit_speaker_rename();
//
// Thread rule: UI thread only. Store work runs on the meeting's ordered writer; nothing comes back but the saved
// meeting's search text, through the window's write-then-sync.
#pragma once

#include "app/core/corrections/corrections_port.h"
#include "app/core/corrections/run_reassignment.h"
#include "app/core/corrections/speaker_rename.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/services/analytics.h"
#include "app/core/store/session_writes.h"
#include "base/clock.h"
#include "base/log_sink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {

struct CorrectionServices {
    const clock::Clock* clock = nullptr;                                    // nullptr: clock::current()
    entity::UiClock* ui_clock = nullptr;                                    // nullptr: entity::system_ui_clock()
    db::SessionWriteQueue* writes = nullptr;                                // nullptr: db::session_writes()
    std::function<void(std::string name, analytics::Params params)> track;  // unset: analytics::track
    LogSink* log = nullptr;                                                 // nullptr: the process log
};

class SpeakerCorrections {
public:
    // `rename` is the window's one pending rename; it and `window` outlive the corrections.
    SpeakerCorrections(CorrectionsWindowPort& window, PendingSpeakerRename& rename, CorrectionServices services = {});
    ~SpeakerCorrections();
    SpeakerCorrections(const SpeakerCorrections&) = delete;
    SpeakerCorrections& operator=(const SpeakerCorrections&) = delete;

    // ---- Rename
    PendingSpeakerRename& rename() { return m_rename; }
    // Live: the id of the map entry labelled `key` (none without one); saved: the key itself.
    std::optional<std::string> rename_target_id(std::string_view key) const;
    // Opens the field with the current name (replacing a pending rename); asks the field for focus on the next turn
    // of the UI clock and for select-all on the turn after.
    void begin_speaker_rename_scoped(std::string target, bool single, SpeakerRenameAnchor anchor);
    // Blur and Escape: the pending rename is dropped.
    void cancel_speaker_rename();
    // Enter: the field's trimmed text names the target (or its group); blank gives the default names back.
    void submit_speaker_rename();
    // Where the field's focus and select-all requests go; unset, they are dropped.
    void set_rename_field_requests(std::function<void(RenameFieldRequest)> sink) { m_field = std::move(sink); }

    // ---- Run moves
    // Moves the run of `key` that starts at `anchor` in the live `primary` list to `target`; the key the run now
    // carries, or none when no run starts there (nothing changed).
    std::optional<std::string> reassign_run_live(std::string_view key, std::int64_t anchor, SegmentationMode primary,
                                                 RunTarget target, bool manual);
    // The same for a run the caller found itself.
    std::optional<std::string> reassign_run_live(std::string_view key, const windows::shared::RunTimeRange& run,
                                                 SegmentationMode primary, RunTarget target, bool manual);
    // The saved meeting on view (Source turns); `persist_speakers` also rewrites its speaker rows. None also when the
    // window does not hold the meeting's stored record.
    std::optional<std::string> reassign_run_history(std::string_view key, std::int64_t anchor, RunTarget target,
                                                    bool manual, bool persist_speakers);
    // Undoing a split: every stored turn of the meeting under `undone` goes back to `restored`.
    void write_undo_split(const std::string& session_id, const std::string& undone, const std::string& restored);

    // ---- Restore, disown, undo
    // The speaker's own name goes; its default label shows, marked as the user's choice.
    void reset_speaker_display_name(const std::string& key);
    // The speaker is not the person its voiceprint or link named: the link and name go, the offending voiceprint is
    // deleted and the person is not suggested again in this meeting.
    void disown_speaker_identity(const std::string& key);
    // Undoes the whole manual move the turn (Source `seq`) was part of; its turns show their automatic speakers again.
    void undo_manual_speaker_override(std::uint32_t seq);

private:
    std::uint64_t now_ms() const;
    LogSink& log() const { return sink_or_process(m_services.log); }
    std::optional<std::string> move_live_run(std::string_view key, const windows::shared::RunTimeRange& run,
                                             std::int64_t anchor, SegmentationMode primary, RunTarget target,
                                             bool manual);
    std::string live_target_key(std::string_view source_key, RunTarget target);

    CorrectionsWindowPort& m_window;
    PendingSpeakerRename& m_rename;
    CorrectionServices m_services;
    std::function<void(RenameFieldRequest)> m_field;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace halvet
