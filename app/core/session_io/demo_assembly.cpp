/*
 * Lays the demo's turns end to end on four parallel sample tracks and stores those as FLAC files.
 * A single sample cursor in assemble drives everything: clip positions, the turns' start times and
 * the total length all derive from it, so text and sound stay aligned. A clip that gives no
 * samples still yields its turn, with silence in its place. Writing and checking the files both go
 * by the names in session_io::kAudioNames and test only whether a file exists.
 */
#include "app/core/session_io/demo_assembly.h"

#include "app/core/recording/envelope.h"
#include "app/core/recording/flac_track.h"
#include "app/core/session_io/bundle.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace halvet::demo_session {
namespace {

// These values index DemoRoutes, and write_routes pairs index i with kAudioNames[i], so reordering
// them would put a voice into another track's file.
enum DemoRoute : std::size_t { kDemoSelf = 0, kDemoPeer = 1, kDemoSelfTts = 2, kDemoPeerTts = 3 };

// Copies `clip` into `route` at `at`, first growing the route with silence to hold it.
void place_demo_clip(std::vector<std::int16_t>& route, std::size_t at, const std::vector<std::int16_t>& clip) {
    if (route.size() < at + clip.size()) {
        route.resize(at + clip.size(), 0);
    }
    // Samples already there are overwritten, not mixed; assemble avoids overlap by moving its
    // cursor past both clips of a turn.
    std::copy(clip.begin(), clip.end(), route.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string demo_text_in(const DemoContentTurn& turn, std::string_view locale) {
    auto found = turn.text.find(std::string(locale));
    return found == turn.text.end() ? std::string() : found->second;
}

std::uint32_t demo_seconds_up(std::size_t samples) {
    // Rounds up, so a started second counts: 24000 samples give 1, 24001 give 2, and 0 stays 0.
    return static_cast<std::uint32_t>((samples + kDemoRate - 1) / kDemoRate);
}

}  // namespace

std::string clip_name(std::uint32_t seq, std::string_view locale, bool tts) {
    return fmt::format("t{:02}-{}-{}.flac", seq, locale, tts ? "tts" : "src");
}

std::uint32_t rounded_seconds(std::size_t samples) {
    // Adding half a second before the integer division rounds to nearest: 35999 samples give 1,
    // 36000 give 2.
    return static_cast<std::uint32_t>((samples + kDemoRate / 2) / kDemoRate);
}

Result<AssembledDemo> assemble(const DemoData& data, std::string_view mine, std::string_view their) {
    auto bytes = data.store.load(demo_path(kContentFile));
    if (!bytes) {
        return errf("parse demo content: {}", bytes.error());
    }
    const std::span<const char> text = bytes->value_or(std::span<const char>{});
    auto content = json::read<DemoContent>(std::string_view(text.data(), text.size()));
    if (!content) {
        return errf("parse demo content: {}", content.error());
    }

    AssembledDemo demo;
    std::size_t cursor = 0;
    for (const DemoContentTurn& entry : content->turns) {
        const bool me = entry.role == "me";
        const std::string_view source_lang = me ? mine : their;
        const std::string_view target_lang = me ? their : mine;
        const auto source = decode_clip(data, clip_name(entry.seq, source_lang, false));
        const auto tts = decode_clip(data, clip_name(entry.seq, target_lang, true));
        place_demo_clip(demo.routes[me ? kDemoSelf : kDemoPeer], cursor, source);
        place_demo_clip(demo.routes[me ? kDemoSelfTts : kDemoPeerTts], cursor + kDemoRate, tts);

        Turn turn;
        turn.seq = entry.seq;
        turn.speaker = entry.speaker_key;
        turn.role = me ? Role::Me : Role::Peer;
        turn.start_sec = rounded_seconds(cursor);
        turn.tts_sec = rounded_seconds(cursor + kDemoRate);
        // An empty clip would give 0 seconds, so the length is held at 1 or more.
        turn.dur_sec = std::max<std::uint32_t>(1, demo_seconds_up(source.size()));
        turn.source_text = demo_text_in(entry, source_lang);
        turn.target_text = demo_text_in(entry, target_lang);
        turn.key = entry.key;
        turn.decision = entry.decision;
        demo.turns.push_back(std::move(turn));

        // With the cursor at 0, a source of 48000 samples and a TTS clip of 36000, the TTS ends
        // later, at 60000, so the next turn starts at 74400 and shows as second 3.
        cursor = std::max(cursor + source.size(), cursor + kDemoRate + tts.size()) + kTurnGap;
    }
    for (auto& route : demo.routes) {
        // The cursor lies past every clip placed, so this only pads: all four tracks end at the
        // same sample, the last gap included, before the peaks are computed.
        route.resize(cursor, 0);
    }
    demo.peaks = recorder::compute_peaks(demo.routes[kDemoSelf], demo.routes[kDemoPeer]);
    demo.total_sec = demo_seconds_up(cursor);
    return demo;
}

Result<Ok> write_routes(const std::filesystem::path& folder, const DemoRoutes& routes) {
    for (std::size_t i = 0; i < session_io::kAudioNames.size(); ++i) {
        const auto path = folder / session_io::kAudioNames[i];
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            continue;
        }
        // A failure here leaves the tracks written earlier in the loop, and a later call skips
        // those and goes on with the missing ones.
        if (auto written = recorder::encode_flac(path, routes[i]); !written) {
            return errf("demo audio write {}: {}", path.string(), written.error());
        }
    }
    return Ok{};
}

bool routes_complete(const std::filesystem::path& folder) {
    return std::all_of(session_io::kAudioNames.begin(), session_io::kAudioNames.end(), [&](std::string_view name) {
        std::error_code ec;
        return std::filesystem::exists(folder / name, ec);
    });
}

}  // namespace halvet::demo_session
