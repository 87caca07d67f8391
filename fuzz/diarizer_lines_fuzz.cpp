// libFuzzer harness over the diarizer's standard-error reader: arbitrary bytes go through a pipe into the reader,
// which frames, decodes and dispatches every line onto a fresh shared speaker state. Nothing may crash, hang or
// trip a sanitizer; every line either changes the state or is logged.
#include "base/fd.h"
#include "base/log_sink.h"
#include "diarization/supervisor.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace {

class DiscardingLog final : public halvet::LogSink {
public:
    bool enabled(halvet::LogLevel, std::string_view) const override { return true; }
    void write(halvet::LogLevel, std::string_view, std::string_view) override {}
};

// Below the smallest pipe buffer Linux gives, so the whole input is written before the reader starts.
constexpr std::size_t kMaxInput = 60000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) {
        return 0;
    }
    auto pipe = halvet::fd::pipe_cloexec();
    if (!pipe) {
        return 0;
    }
    if (!halvet::fd::write_all(pipe->write.get(), std::string_view(reinterpret_cast<const char*>(data), size))) {
        return 0;
    }
    pipe->write.reset();
    static DiscardingLog log;
    auto state =
        halvet::make_shared_speaker_state(std::make_shared<halvet::map::LiveSpeakerMap>(), halvet::CannotLinkGraph{});
    halvet::run_stderr_reader(std::move(pipe->read), state, log);
    return 0;
}
