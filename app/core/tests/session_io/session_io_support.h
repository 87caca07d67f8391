// Meeting bundles for tests: a meeting with every kind of data, archives laid out by Python's zipfile (which can
// also write what our writer never would: deflated or duplicate members, odd names), and a wait for UI tasks.
#pragma once

#include "app/core/session_io/bundle.h"
#include "app/core/store/db.h"
#include "app/core/tests/store/speaker_support.h"
#include "base/child_process.h"
#include "base/file_io.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvet::test {

inline const std::string kFinalSource = "final-session-reconciliation/v1/mic/source_audio/run-1";

// A meeting with two turns per set, speakers (one linked to a person, with provenance), tags, peaks, a final
// timeline, overrides, cannot-links and anchors.
inline SessionBundle full_bundle() {
    SessionBundle b;
    b.session = meeting_record("5", "Plan: Ünïcode/ärger", 500);
    b.session.date = "2025-03-04";
    b.session.tags = {"alpha", "beta"};
    Turn me = turn(0, "A");
    me.role = Role::Me;
    me.source_text = "hello";
    me.target_text = "你好";
    me.lang_code = "en";
    me.chapter_id = "c1";
    me.key = true;
    me.dur_sec = 3;
    me.tts_sec = 2;
    Turn peer = turn(1, "B");
    peer.source_text = "line\nbreak";
    peer.typed = true;
    peer.decision = true;
    b.translation_turns = {me, peer};
    b.source_turns = {peer, me};
    b.source_turns[0].seq = 0;
    b.source_turns[0].start_sec = 0;
    b.source_turns[1].seq = 1;
    b.source_turns[1].start_sec = 1;
    b.speakers = {
        {.sid = "s-a",
         .key = "A",
         .name = "Ana",
         .display_name_user_set = true,
         .role = "me",
         .turns = 1,
         .talk_pct = 0.1f,
         .color = 3,
         .person_id = 9,
         .provenance_kind = "split",
         .provenance_evidence = "e",
         .origin_sid = "o"},
        {.sid = "s-b", .key = "B", .name = "Bo", .role = "peer", .turns = 1, .talk_pct = 0.9f, .color = 4},
    };
    b.tags = {{"alpha", "manual", 1.0f}, {"beta", "ai", 0.5f}};
    b.peaks = {0.1f, 0.5f, 1.0f};
    b.speaker_timeline = timeline(2);
    b.speaker_timeline->revisions.back().source = kFinalSource;
    b.speaker_overrides = overrides(1, {{0, "speaker-1"}});
    b.cannot_links = CannotLinkSnapshot{};
    TurnTimingAnchors anchors;
    b.timing_anchors = {{.segmentation = SegmentationMode::Source, .seq = 1, .anchors = anchors}};
    return b;
}

// Runs `script` with python3; its standard error is the answer (standard output is not kept).
inline std::string python(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = process::run_process(argv);
    EXPECT_TRUE(run.has_value()) << run.error();
    if (!run) {
        return {};
    }
    EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
    return run->stderr_text;
}

struct ZipMember {
    std::string name;
    std::string data;
    bool deflate = false;
};

using ZipLayout = std::pair<std::filesystem::path, std::vector<ZipMember>>;

// Writes each archive's members in order with Python's zipfile, all in one run of the interpreter.
inline void write_zips(const std::vector<ZipLayout>& archives) {
    const std::string script =
        "import sys, zipfile, warnings\n"
        "warnings.simplefilter('ignore')\n"
        "for spec in sys.argv[1:]:\n"
        "    lines = open(spec, encoding='utf-8').read().split('\\n')\n"
        "    z = zipfile.ZipFile(lines[0], 'w')\n"
        "    for line in lines[1:]:\n"
        "        name, data, deflate = line.split('\\t')\n"
        "        method = zipfile.ZIP_DEFLATED if deflate == '1' else zipfile.ZIP_STORED\n"
        "        z.writestr(zipfile.ZipInfo(name), open(data, 'rb').read(), compress_type=method)\n"
        "    z.close()\n";
    std::vector<std::string> specs;
    for (const auto& [path, members] : archives) {
        std::string spec = path.string();
        int n = 0;
        for (const auto& member : members) {
            const auto data = path.string() + ".member-" + std::to_string(n++);
            std::ofstream(data, std::ios::binary) << member.data;
            spec += "\n" + member.name + "\t" + data + "\t" + (member.deflate ? "1" : "0");
        }
        specs.push_back(path.string() + ".spec");
        std::ofstream(specs.back(), std::ios::binary) << spec;
    }
    python(script, specs);
}

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
    write_zips({{path, members}});
}

inline std::string manifest_json(const std::string& audio = "[]", const std::string& format = "halvet-session",
                                 const std::string& version = "1") {
    return R"({"format":")" + format + R"(","version":)" + version + R"(,"audio":)" + audio + "}";
}

inline std::string session_json() {
    return json::write_compact(meeting_record("5", "T"));
}

// Runs UI-thread work until `done` holds; false after 20 s.
inline bool pump_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a worker thread is running, not a timer
    }
    return true;
}

inline std::string read_all(const std::filesystem::path& path) {
    auto text = file_io::read_file(path);
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
}

}  // namespace halvet::test
