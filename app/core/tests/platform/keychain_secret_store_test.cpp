// The desktop's secret store answers calls from any thread: the UI thread and the runtime's pools read it at once
// (the sign-in gate reads its facts on the runtime). Without a secret service the answers are errors, never a crash.
#include "app/core/platform/secret_store.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace halvet {
namespace {

TEST(KeychainSecretStore, AnswersCallsFromSeveralThreadsAtOnce) {
    auto store = make_keychain_secret_store("com.sorvilab.halvet.test");
    constexpr int kThreads = 4;
    constexpr int kReads = 10;
    std::vector<int> answered(kThreads + 1, 0);
    auto read_many = [&](int slot) {
        for (int i = 0; i < kReads; ++i) {
            (void)store->read("account-" + std::to_string(i));
            ++answered[static_cast<std::size_t>(slot)];
        }
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back(read_many, t);
    }
    read_many(kThreads);
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(answered, std::vector<int>(kThreads + 1, kReads));
}

}  // namespace
}  // namespace halvet
