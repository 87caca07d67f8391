/*
 * Turns a stored meeting into a text or subtitle file. `export_script` reads turns and speaker
 * data in one transaction, builds the projection that names each speaker, has `transcript_text`
 * format everything in memory, and writes the result in one go. The formatter knows nothing of the
 * database: the names reach it through a callback.
 */
#include "app/core/session_io/transcript_export.h"

#include "app/core/store/db.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/turns.h"
#include "app/core/summaries/transcript_input.h"
#include "base/file_io.h"

#include <fmt/format.h>

#include <cstdlib>
#include <utility>

namespace halvet::session_io {

namespace {

// The full-width colon between who spoke and what was said.
constexpr std::string_view kLabelSeparator = "\xEF\xBC\x9A";

}  // namespace

std::string_view script_extension(ScriptFormat format) {
    return format == ScriptFormat::Srt ? "srt" : "txt";
}

// 3661 gives "01:01:01"; 360000 gives "100:00:00", as two digits are a minimum and not a limit.
std::string script_time(std::uint32_t seconds) {
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::string transcript_text(const std::vector<Turn>& turns, ScriptFormat format,
                            const std::function<std::string(const Turn&)>& label) {
    std::string out;
    std::size_t index = 0;
    for (const Turn& turn : turns) {
        const std::string text = summaries::turn_prompt_text(turn);
        if (format == ScriptFormat::Txt) {
            // The separator goes in front of each entry but the first, which keeps the end of the
            // file free of blank lines.
            if (index > 0) {
                out += '\n';
            }
            out += fmt::format("{} {}{}{}", script_time(turn.start_sec), label(turn), kLabelSeparator, text);
        } else {
            if (index > 0) {
                out += "\n\n";
            }
            // A subtitle needs some time on screen, so a turn of length 0 lasts one second: start
            // 3599 gives "00:59:59,000 --> 01:00:00,000".
            const std::uint32_t length = turn.dur_sec <= 1 ? 1 : turn.dur_sec;
            // Added in 64 bits so that a late start plus a long turn cannot wrap. `script_time`
            // takes 32 bits, which is why the end is formatted separately.
            const std::uint64_t end = std::uint64_t{turn.start_sec} + length;
            out += fmt::format("{}\n{},000 --> {},000\n{}{}{}", index + 1, script_time(turn.start_sec),
                               fmt::format("{:02}:{:02}:{:02}", end / 3600, end % 3600 / 60, end % 60), label(turn),
                               kLabelSeparator, text);
        }
        ++index;
    }
    return out;
}

// Falls back to a umask of 022, hence mode 0644, when the status file cannot be read or has no
// such line.
unsigned user_file_mode() {
    // The kernel reports the umask without changing it; setting and restoring it would race other threads.
    unsigned mask = 022;
    if (auto status = file_io::read_file("/proc/self/status")) {
        if (const auto at = status->find("Umask:"); at != std::string::npos) {
            // Skips the six characters of "Umask:"; strtoul passes over the blank after it, reads
            // octal digits and stops at the line end.
            mask = static_cast<unsigned>(std::strtoul(status->c_str() + at + 6, nullptr, 8));
        }
    }
    // A umask of 022 gives 0644, and 077 gives 0600.
    return 0666u & ~mask & 0777u;
}

Result<Ok> export_script(const ScriptRequest& request) {
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    // One snapshot for turns, speakers and speaker data, as the bundle export reads them.
    auto txn = db::Transaction::begin(*conn, db::TransactionMode::Deferred);
    if (!txn) {
        return err(std::move(txn.error()));
    }
    // The projection below is built for the same Source segmentation, because its labels are
    // looked up by the `seq` of these turns.
    auto turns = db::load_turns_on(*conn, request.session_id, SegmentationMode::Source);
    if (!turns) {
        return err(std::move(turns.error()));
    }
    auto speakers = db::load_speakers_on(*conn, request.session_id);
    if (!speakers) {
        return err(std::move(speakers.error()));
    }
    // A speaker linked to a known person takes that person's current name; one whose person is not
    // in the map keeps the stored name. This has to precede the projection, which reads these
    // names.
    for (auto& speaker : *speakers) {
        if (speaker.person_id) {
            if (auto person = request.person_names.find(*speaker.person_id); person != request.person_names.end()) {
                speaker.name = person->second;
            }
        }
    }
    auto timeline = db::load_speaker_timeline_on(*conn, request.session_id);
    if (!timeline) {
        return err(std::move(timeline.error()));
    }
    auto overrides = db::load_speaker_overrides_on(*conn, request.session_id);
    if (!overrides) {
        return err(std::move(overrides.error()));
    }
    // Only reads took place, so there is nothing to commit; ending here keeps the snapshot from
    // staying open during the file write.
    txn->rollback();
    const auto projection = speakers::persisted_speaker_consumer_projection(
        request.authority == SessionSpeakerAuthorityKind::LegacyCompatible, speakers::single_microphone(request.mode),
        std::move(*timeline), std::move(*overrides), *speakers, SegmentationMode::Source, request.labels);
    const std::string text = transcript_text(*turns, request.format, [&](const Turn& turn) {
        return projection.export_speaker_label(turn.seq, turn.speaker);
    });
    // Reached only when every load has succeeded, so a failed read leaves an existing destination
    // file as it was.
    return file_io::write_atomic_in_user_folder(request.destination, text, user_file_mode());
}

}  // namespace halvet::session_io
