// The demo installer's test ground: clips of known length in a map store beside the program's own texts and shells.
//
//   DemoStore demo;
//   demo.put_clip("t01-en-US-src.flac", 45600);   // a FLAC clip of 45,600 samples
//   auto data = demo.data();                        // warnings go to demo.log
#pragma once

#include "app/core/recording/flac_track.h"
#include "app/core/session_io/demo_clips.h"
#include "app/core/shell/demo_assets.h"
#include "app/core/testing/map_assets.h"
#include "app/core/tests/recording/recording_support.h"
#include "base/file_io.h"
#include "testing/recording_log_sink.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvet::test {

// The bytes of a FLAC file as the recorder writes it, holding signal_at(seed, i) for `count` samples.
inline std::string demo_flac_bytes(std::size_t count, std::uint64_t seed = 1) {
    testing::TempDir dir;
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = signal_at(seed, i);
    }
    const auto path = dir.path() / "clip.flac";
    auto written = recorder::encode_flac(path, samples);
    EXPECT_TRUE(written.has_value()) << written.error();
    return file_io::read_file(path).value_or(std::string());
}

struct DemoStore {
    DemoStore() {
        // The program's texts and shells; clips only where a test puts them.
        for (const auto& file : assets::demo_table()) {
            if (file.path.ends_with(".json")) {
                store.files[std::string(file.path)] = std::string(file.bytes);
            }
        }
    }

    void put_clip(const std::string& name, std::size_t samples, std::uint64_t seed = 1) {
        store.files["demo/" + name] = demo_flac_bytes(samples, seed);
    }

    demo_session::DemoData data() { return {.store = store, .log = log}; }

    MapAssets store;
    testing::RecordingLogSink log;
};

}  // namespace halvet::test
