// Log calls on a hot thread: one while the writer thread is stalled (the call must not wait for it), one that the
// filter rejects (the call must not format its arguments).
#include "app/core/support/logging.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <stdlib.h>

namespace {

// Both benchmarks log through a BenchPipeline, which points HOME at a new temporary directory and
// puts a StalledWriter in place of the file writer. That writer holds its caller inside write_line
// until release, which only the BenchPipeline destructor calls, so the stall outlasts the timed
// loop. The formatter of Costly counts its runs in g_formatted, which the filter benchmark reads
// after its loop.
std::atomic<long> g_formatted{0};

struct Costly {};

}  // namespace

template <>
struct fmt::formatter<Costly> : fmt::formatter<std::string_view> {
    auto format(const Costly&, fmt::format_context& ctx) const {
        ++g_formatted;
        return fmt::formatter<std::string_view>::format("costly", ctx);
    }
};

namespace halvet {
namespace {

class StalledWriter : public logging::LineWriter {
public:
    void write_line(std::string_view) override {
        std::unique_lock lock(m_mutex);
        m_released.wait(lock, [&] { return m_open; });
    }
    // The gate opens once and stays open: waiting calls return, and later ones pass without
    // blocking.
    void release() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_released.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
};

struct BenchPipeline {
    explicit BenchPipeline(std::string filter) {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvet-bench-XXXXXX").string();
        // mkdtemp replaces the X characters inside pattern's own buffer, so the string must be
        // writable; home keeps a copy of the resulting path.
        home = ::mkdtemp(pattern.data());
        logging::Options options{
            .env = app_paths::Environment{
                .variable = [this, filter](std::string_view name) -> std::optional<std::string> {
                    if (name == "HOME") {
                        return home.string();
                    }
                    if (name == logging::kFilterVariable) {
                        return filter;
                    }
                    return std::nullopt;
                },
                .user_db_home = [] { return std::optional<std::string>(); },
            },
        };
        // The writer handed in is destroyed when the lambda returns. stalled only borrows the
        // replacement, and the captured this requires the object to stay at its address.
        options.wrap_file_writer =
            [this](std::unique_ptr<logging::LineWriter>) -> std::unique_ptr<logging::LineWriter> {
            auto writer = std::make_unique<StalledWriter>();
            stalled = writer.get();
            return writer;
        };
        pipeline = logging::Pipeline::create(std::move(options));
    }
    ~BenchPipeline() {
        // Release comes before the reset: a thread still waiting in write_line has no other way to
        // wake, and stalled must not be used once its writer is gone.
        stalled->release();
        pipeline.reset();
        std::filesystem::remove_all(home);
    }

    std::filesystem::path home;
    StalledWriter* stalled = nullptr;
    std::unique_ptr<logging::Pipeline> pipeline;
};

void BM_LogWhileWriterStalled(benchmark::State& state) {
    BenchPipeline bench("info");
    long i = 0;
    for (auto _ : state) {
        log_to(*bench.pipeline, LogLevel::Info, "halvet::bench", "[bench] frame {} queued at {} ms", i, i * 10);
        ++i;
    }
    state.counters["dropped"] = static_cast<double>(bench.pipeline->dropped());
}
BENCHMARK(BM_LogWhileWriterStalled);

void BM_FilteredOutDebug(benchmark::State& state) {
    BenchPipeline bench("info");
    // The library may run this function several times with different iteration counts, and the
    // counter is global, so each run starts from zero.
    g_formatted = 0;
    for (auto _ : state) {
        log_to(*bench.pipeline, LogLevel::Debug, "halvet::bench", "[bench] {}", Costly{});
    }
    if (g_formatted != 0) {
        state.SkipWithError("a filtered-out call formatted its arguments");
    }
}
BENCHMARK(BM_FilteredOutDebug);

}  // namespace
}  // namespace halvet
