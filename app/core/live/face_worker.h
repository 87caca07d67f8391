// The face-to-face translation worker: the gate that decides which partial transcripts are worth a request, the
// job queue into a task on the async runtime that detects each text's language and translates it into the other
// language of the pair, and the translator list of a new worker.
//
//   auto [tx, rx] = rt::channel<TranslateItem>();
//   TranslateWorker worker = TranslateWorker::spawn(translators, Lang::ZhCn, Lang::EnUs, std::move(tx));
//   if (gate.should_submit(key, text)) worker.submit({key, text, 0, false});
//   // a UI task reads rx: TranslateOutcome or an error text
//
// PartialGate: one thread. TranslateWorker: one owner; dropping it closes the queue, and the task finishes the jobs
// it holds and ends. The task shares nothing with its owner but the two queues.
#pragma once

#include "app/core/live/face_translate.h"
#include "app/core/shell/preferences.h"
#include "base/log_sink.h"
#include "base/rt/channel.h"
#include "base/rt/runtime.h"
#include "model-sdk/providers/sorvi_voice/text_translator.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvet {

using FaceTranslator = sorvi_voice::FaceTranslator;
using FaceTranslators = std::vector<std::shared_ptr<FaceTranslator>>;

// One request of the window to the worker.
struct TranslateJob {
    std::string key;  // the provider segment
    std::string text;
    std::uint32_t attempt = 0;
    bool is_final = false;
    friend bool operator==(const TranslateJob&, const TranslateJob&) = default;
};

// One result: the composed translations of a job's text and its detected language.
struct TranslateOutcome {
    std::string key;
    std::string translation;
    std::string source;
    bool is_final = false;
    Lang lang = Lang::EnUs;
    friend bool operator==(const TranslateOutcome&, const TranslateOutcome&) = default;
};

// What the worker answers: an outcome, or the text of a failed request.
using TranslateItem = std::variant<TranslateOutcome, std::string>;

// Per segment key, the unit and terminal-mark counts of the text last let through.
class PartialGate {
public:
    // Short texts (1 to 5 units) pass on a new terminal mark only; longer ones also on more than 3 new units.
    // Records the counts when it answers true.
    bool should_submit(const std::string& key, std::string_view text);
    void erase(const std::string& key) { m_seen.erase(key); }
    void clear() { m_seen.clear(); }

private:
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> m_seen;
};

// Words count one unit each, every CJK-like character one by itself; the second value counts terminal marks.
std::pair<std::int64_t, std::int64_t> partial_units(std::string_view text);

struct WorkerOptions {
    rt::Runtime* runtime = nullptr;  // nullptr: rt::shared(); its clock drives the throttle
    LogSink* log = nullptr;          // nullptr: the process-wide log; must outlive the task
};

class TranslateWorker {
public:
    static TranslateWorker spawn(FaceTranslators translators, Lang a, Lang b, rt::Sender<TranslateItem> results,
                                 WorkerOptions options = {});
    // Queues the job; dropped without notice once the worker has ended.
    void submit(TranslateJob job) const;

private:
    explicit TranslateWorker(rt::Sender<TranslateJob> jobs) : m_jobs(std::move(jobs)) {}
    rt::Sender<TranslateJob> m_jobs;
};

namespace face_translate {

inline constexpr std::chrono::milliseconds kPartialThrottle{350};
inline constexpr std::chrono::microseconds kThrottleRecheck{87500};
inline constexpr std::uint32_t kFinalAttempts = 3;

// The worker task: newest job per key, finals first-come, partials at most every 350 ms per key; undecided texts
// are dropped; a failed final is retried twice unless the failure is a rate limit or an access refusal.
boost::asio::awaitable<void> run_worker(rt::Receiver<TranslateJob> jobs, FaceTranslators translators, PairLangs pair,
                                        rt::Sender<TranslateItem> results, LogSink* log);

// One cloud translator: a guest unless the preferences use the cloud access mode.
FaceTranslators resolve_translators(const AppPreferences& prefs,
                                    std::shared_ptr<sorvi_voice::AccessTokenSource> account);

}  // namespace face_translate

}  // namespace halvet
