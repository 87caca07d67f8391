#include "base/rt/channel.h"
#include "base/rt/mutex.h"
#include "base/rt/runtime.h"
#include "base/rt/test_runtime.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>

namespace halvet::rt {
namespace {

// Queue cost alone: one thread sends a batch, then takes it back without awaiting.
void BM_ChannelSendTryRecv(benchmark::State& state) {
    const auto batch = static_cast<std::int64_t>(state.range(0));
    auto [tx, rx] = channel<std::int64_t>();
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i) {
            benchmark::DoNotOptimize(tx.send(i));
        }
        for (std::int64_t i = 0; i < batch; ++i) {
            benchmark::DoNotOptimize(rx.try_recv());
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ChannelSendTryRecv)->Arg(1)->Arg(64)->Arg(1024);

asio::awaitable<std::int64_t> sum_all(Receiver<std::int64_t> rx) {
    std::int64_t sum = 0;
    while (auto value = co_await rx.recv()) {
        sum += *value;
    }
    co_return sum;
}

// A task awaiting recv(), woken by sends from the thread that drives the runtime.
void BM_ChannelAwaitedRecv(benchmark::State& state) {
    const auto batch = static_cast<std::int64_t>(state.range(0));
    TestRuntime rt;
    auto [tx, rx] = channel<std::int64_t>();
    auto consumer = rt.spawn(sum_all(std::move(rx)));
    for (auto _ : state) {
        for (std::int64_t i = 0; i < batch; ++i) {
            benchmark::DoNotOptimize(tx.send(i));
        }
        rt.settle();
    }
    { auto last = std::move(tx); }
    rt.settle();
    benchmark::DoNotOptimize(consumer.join_blocking());
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ChannelAwaitedRecv)->Arg(1)->Arg(64)->Arg(1024);

asio::awaitable<std::int64_t> lock_each_time(Mutex<std::int64_t> slot, std::int64_t times) {
    for (std::int64_t i = 0; i < times; ++i) {
        auto guard = co_await slot.lock();
        *guard += 1;
    }
    co_return times;
}

// A task taking a lock nobody else holds, as the audio push does for every frame it hands to its session.
void BM_MutexUncontendedLock(benchmark::State& state) {
    const auto batch = static_cast<std::int64_t>(state.range(0));
    TestRuntime rt;
    Mutex<std::int64_t> slot(0);
    for (auto _ : state) {
        auto task = rt.spawn(lock_each_time(slot, batch));
        rt.settle();
        benchmark::DoNotOptimize(task.join_blocking());
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_MutexUncontendedLock)->Arg(64);

// A plain producer thread (as an audio callback) feeding a task on a worker thread.
void BM_ChannelCrossThread(benchmark::State& state) {
    const auto count = static_cast<std::int64_t>(state.range(0));
    auto runtime = Runtime::start({.name = "bench-rt", .worker_threads = 1, .blocking_threads = 1}).value();
    for (auto _ : state) {
        auto [tx, rx] = channel<std::int64_t>();
        auto consumer = runtime->spawn(sum_all(std::move(rx)));
        std::thread producer([tx = std::move(tx), count] {
            for (std::int64_t i = 0; i < count; ++i) {
                benchmark::DoNotOptimize(tx.send(i));
            }
        });
        producer.join();
        benchmark::DoNotOptimize(consumer.join_blocking());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ChannelCrossThread)->Arg(100'000)->UseRealTime();

}  // namespace
}  // namespace halvet::rt
