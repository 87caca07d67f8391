// A face-to-face translator for tests: records each call and answers it with the next queued answer, waiting (as a
// request in flight does) while none is queued.
//
//   auto translator = std::make_shared<testing::ScriptedTranslator>();
//   translator->answer("hello");                 // or answer(err("sorvi translate 429 ...: "))
//   ... run the worker ...
//   EXPECT_EQ(translator->calls()[0].text, "你好");
//
// Thread-safe.
#pragma once

#include "base/rt/channel.h"
#include "model-sdk/providers/sorvi_voice/text_translator.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace halvet::testing {

class ScriptedTranslator final : public sorvi_voice::FaceTranslator {
public:
    struct Call {
        std::string text;
        Lang source = Lang::EnUs;
        Lang target = Lang::EnUs;
        friend bool operator==(const Call&, const Call&) = default;
    };

    explicit ScriptedTranslator(std::string name = "scripted") : m_name(std::move(name)) {}

    void answer(Result<std::string> result) { (void)m_answers.sender.send(std::move(result)); }

    boost::asio::awaitable<Result<std::string>> translate(std::string text, Lang source, Lang target) override {
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({std::move(text), source, target});
        }
        auto answer = co_await m_answers.receiver.recv();
        co_return answer ? std::move(*answer) : Result<std::string>(std::unexpected("closed"));
    }
    std::string name() const override { return m_name; }

    std::vector<Call> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    std::string m_name;
    rt::Channel<Result<std::string>> m_answers = rt::channel<Result<std::string>>();
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

}  // namespace halvet::testing
