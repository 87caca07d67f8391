// Plain threads racing one receiver, for the wake-up tests of channels.
//
//   std::latch go(3 + 1);
//   auto senders = testing::start_numbered_senders(std::move(tx), 3, 300, go);   // tx is dropped here
//   go.arrive_and_wait();                          // the threads start sending together
//   testing::SendOrder order(3);  ...  order.see(*value);   // for every value received
//   senders.clear();                               // joins them
//
// start_numbered_senders: call and join on one thread. SendOrder: single-threaded.
#pragma once

#include "base/rt/channel.h"

#include <cstddef>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

namespace halvet::testing {

using Numbered = std::pair<int, int>;  // the sending thread, its sequence number

// Starts `threads` threads, each sending (its index, 0 .. per_thread - 1) through its own copy of `tx` once `go`
// opens; `tx` itself is dropped, so the stream ends when the last thread is done.
inline std::vector<std::jthread> start_numbered_senders(rt::Sender<Numbered> tx, int threads, int per_thread,
                                                        std::latch& go) {
    std::vector<std::jthread> senders;
    for (int t = 0; t < threads; ++t) {
        senders.emplace_back([t, per_thread, tx, &go] {
            go.arrive_and_wait();
            for (int i = 0; i < per_thread; ++i) {
                (void)tx.send({t, i});
            }
        });
    }
    return senders;
}

// Follows what a receiver got: whether each thread's values came in its order, and how many came.
struct SendOrder {
    explicit SendOrder(int threads) : next(static_cast<std::size_t>(threads), 0) {}

    void see(const Numbered& value) {
        int& expected = next[static_cast<std::size_t>(value.first)];
        in_order = in_order && value.second == expected;
        expected = value.second + 1;
        ++received;
    }

    std::vector<int> next;  // per thread, the sequence number expected next
    bool in_order = true;
    int received = 0;
};

}  // namespace halvet::testing
