/*
 * Makes sure the store holds a demo meeting in the requested language pair. ensure_demo_session
 * first settles the pair, then either repairs the tracked demo, or deletes one in another pair and
 * installs anew. Installing reads a shell record, fills in the times and languages, assembles
 * turns and tracks, imports the bundle and writes the audio last, because the folder is found by
 * the id the import returns. The `fresh` flag tells the caller whether a new session was made or
 * the tracked one kept.
 */
#include "app/core/session_io/demo_session.h"

#include "app/core/i18n/ui_locale.h"
#include "app/core/session_io/bundle_import.h"
#include "app/core/session_io/demo_assembly.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/deletion.h"
#include "app/core/store/sessions.h"
#include "base/clock.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

namespace halvet::demo_session {
namespace {

std::tm demo_local_parts(std::int64_t unix_ms) {
    const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
    std::tm parts{};
    ::localtime_r(&seconds, &parts);
    return parts;
}

std::string demo_endonym_or_code(std::string_view code) {
    // A code without a known endonym is shown as the code itself.
    return std::string(i18n::endonym_for_code(code).value_or(code));
}

Result<DemoFile> read_demo_shell(const DemoData& data, std::string_view mine) {
    auto bytes = data.store.load(demo_path(shell_name(mine)));
    // Only a load error ends here; a file the store does not have goes on to the JSON reader as
    // empty text.
    if (!bytes) {
        return errf("parse demo shell ({}): {}", mine, bytes.error());
    }
    const std::span<const char> text = bytes->value_or(std::span<const char>{});
    auto shell = json::read<DemoFile>(std::string_view(text.data(), text.size()));
    if (!shell) {
        return errf("parse demo shell ({}): {}", mine, shell.error());
    }
    return shell;
}

// The shell's record completed for this install: the date and time now, the pair and the assembled length.
void complete_demo_record(PersistedSession& session, std::string_view mine, std::string_view their,
                          std::uint32_t total_sec) {
    // The clock is read once, so the date and the start time cannot fall on different sides of
    // midnight.
    const std::int64_t now = clock::unix_ms();
    session.date = local_date(now);
    session.start = local_time(now);
    session.end = session.start;
    // The peer fields take `mine` and the self fields `their`. ensure_demo_session compares a
    // tracked session in the same arrangement, so a change to one side alone would make each call
    // replace the demo.
    session.lang_peer_code = std::string(mine);
    session.lang_self_code = std::string(their);
    session.langs_peer = demo_endonym_or_code(mine);
    session.langs_self = demo_endonym_or_code(their);
    session.elapsed_sec = total_sec;
    // Minutes round up with a floor of 1: 60 seconds give 1, 61 give 2, and 0 still gives 1.
    session.duration_min = std::max<std::uint32_t>(1, (total_sec + 59) / 60);
}

// The demo brings no audio folder to move into place: its tracks are written after the commit.
Result<InstallOutcome> demo_installs_nothing(std::int64_t) {
    return InstallOutcome{};
}

// A tracked demo in the same pair: only its missing tracks are written again.
Result<DemoImport> repair_tracked_demo(const DemoData& data, std::int64_t id, std::string_view mine,
                                       std::string_view their) {
    auto folder = db::managed_session_audio_dir(std::to_string(id));
    if (!folder) {
        return err(folder.error());
    }
    // Decoding and assembling all clips is the costly part, so it is skipped when the four files
    // are already there.
    if (!routes_complete(*folder)) {
        auto demo = assemble(data, mine, their);
        if (!demo) {
            return err(demo.error());
        }
        if (auto written = write_routes(*folder, demo->routes); !written) {
            return err(written.error());
        }
    }
    return DemoImport{.id = id, .fresh = false};
}

Result<std::int64_t> install_new_demo(const DemoData& data, std::string_view mine, std::string_view their) {
    auto shell = read_demo_shell(data, mine);
    if (!shell) {
        return err(shell.error());
    }
    auto demo = assemble(data, mine, their);
    if (!demo) {
        return err(demo.error());
    }
    complete_demo_record(shell->session, mine, their, demo->total_sec);

    SessionBundle bundle;
    bundle.session = std::move(shell->session);
    // The turns are copied here and moved on the next line; the order matters, as the move empties
    // demo->turns.
    bundle.translation_turns = demo->turns;
    bundle.source_turns = std::move(demo->turns);
    bundle.speakers = std::move(shell->speakers);
    bundle.tags = std::move(shell->tags);
    bundle.peaks = std::move(demo->peaks);
    auto conn = db::open();
    if (!conn) {
        return err(conn.error());
    }
    // From here on the session is in the store, so any later failure has to remove it again.
    auto id = db::import_session_bundle_on(*conn, bundle, demo_installs_nothing);
    if (!id) {
        return err(id.error());
    }

    const std::string id_text = std::to_string(*id);
    auto folder = db::managed_session_audio_dir(id_text);
    // A folder that cannot be resolved is turned into a write failure, so both cases share the
    // cleanup below.
    auto written = folder ? write_routes(*folder, demo->routes) : Result<Ok>(err(folder.error()));
    if (!written) {
        // Without this, a session lacking its tracks would stay behind. If the removal fails too,
        // that is only logged, and the caller gets the write error that started it.
        if (auto removed = db::delete_session_with_audio_scope(id_text, false); !removed) {
            log_to(data.log, LogLevel::Warn, "demo", "clean up failed demo import {}: {}", *id, removed.error());
        }
        return err(written.error());
    }
    return *id;
}

}  // namespace

std::string other_language(std::string_view mine, std::string_view their) {
    if (mine != their) {
        return std::string(their);
    }
    // A pair needs two languages, so a duplicate is replaced: "en-US" twice gives "zh-CN" as the
    // other side, "ja-JP" twice gives "en-US".
    return text::to_lower(mine).starts_with("en") ? "zh-CN" : "en-US";
}

std::string shell_name(std::string_view mine) {
    // Only an exact match picks its own shell; anything else, such as "en-GB", falls back to the
    // zh-CN one.
    for (std::string_view own : {"zh-TW", "en-US", "ja-JP"}) {
        if (mine == own) {
            return fmt::format("shell-{}.json", own);
        }
    }
    return "shell-zh-CN.json";
}

std::string local_date(std::int64_t unix_ms) {
    const std::tm parts = demo_local_parts(unix_ms);
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
    return fmt::format("{:04}-{:02}-{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

std::string local_time(std::int64_t unix_ms) {
    const std::tm parts = demo_local_parts(unix_ms);
    return fmt::format("{:02}:{:02}", parts.tm_hour, parts.tm_min);
}

Result<DemoImport> ensure_demo_session(const DemoData& data, std::int64_t tracked_id, std::string_view mine,
                                       std::string_view their_asked) {
    const std::string their = other_language(mine, their_asked);
    // An id of 0 or less means no demo is tracked, and the lookup is skipped.
    if (tracked_id > 0) {
        auto tracked = db::load_session(std::to_string(tracked_id));
        if (!tracked) {
            return errf("load tracked demo session {}: {}", tracked_id, tracked.error());
        }
        // Both codes must match for a repair, as the turns' texts and clips depend on the whole
        // pair.
        if (*tracked && (*tracked)->lang_peer_code == mine && (*tracked)->lang_self_code == their) {
            return repair_tracked_demo(data, tracked_id, mine, their);
        }
        // A tracked id whose session is gone from the store needs no deletion and leads straight
        // to a new install.
        if (*tracked) {
            if (auto removed = db::delete_session_with_audio_scope(std::to_string(tracked_id), false); !removed) {
                return errf("replace old demo session: {}", removed.error());
            }
        }
    }
    auto id = install_new_demo(data, mine, their);
    if (!id) {
        return err(id.error());
    }
    return DemoImport{.id = *id, .fresh = true};
}

}  // namespace halvet::demo_session
