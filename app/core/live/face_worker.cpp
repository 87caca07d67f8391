/*
 * Decides which partial transcripts are worth a request and runs the task that translates them.
 * Jobs pass through a channel into a map with one entry per segment key, where a newer job
 * replaces the waiting one; the task picks an entry that may go, detects its language, asks the
 * translator for each target in turn, and sends back one outcome or one error text. All the task's
 * state lives in its coroutine and one job is handled at a time, so no lock is needed. Closing the
 * job queue ends the task once the map is empty.
 */
#include "app/core/live/face_worker.h"

#include "app/core/live/live_log_target.h"
#include "base/rt/clock.h"
#include "base/rt/time.h"
#include "base/text.h"
#include "types/script_ranges.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace halvet {

namespace {

constexpr std::int64_t kShortUnits = 5;
constexpr std::int64_t kGrowthUnits = 3;

bool is_alphanumeric(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) {
        return true;
    }
    const auto type = static_cast<UCharCategory>(u_charType(cp));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_terminal_mark(char32_t c) {
    constexpr std::array<char32_t, 9> kMarks = {U'!',      U'.',      U';',      U'?',     U'\uFF01',
                                                U'\uFF0E', U'\uFF1B', U'\uFF1F', U'\u3002'};
    return std::find(kMarks.begin(), kMarks.end(), c) != kMarks.end();
}

// Failures that another attempt cannot mend: a rate limit, or the account or guest access refused.
bool final_retry_allowed(const TranslateJob& job, std::string_view error) {
    constexpr std::array<std::string_view, 4> kFinal = {"429", "guest_translation_unavailable", "401", "403"};
    // Attempts count from 0, so a final is sent at most three times, as attempts 0, 1 and 2. The
    // words are searched anywhere in the error text, so the wording of the translator's errors
    // decides whether a retry happens.
    return job.is_final && job.attempt + 1 < face_translate::kFinalAttempts &&
           std::none_of(kFinal.begin(), kFinal.end(),
                        [&](std::string_view word) { return error.find(word) != std::string_view::npos; });
}

using Pending = std::map<std::string, TranslateJob>;

// Empties the queue without waiting. When a partial grows several times during a slow request,
// only its latest text is left to send.
void take_waiting(rt::Receiver<TranslateJob>& jobs, Pending& pending) {
    while (auto job = jobs.try_recv()) {
        std::string key = job->key;
        pending.insert_or_assign(std::move(key), std::move(*job));
    }
}

// A final, or a partial whose key was last sent at least the throttle ago (a clock that went back counts as 0).
Pending::iterator eligible(Pending& pending, const std::map<std::string, rt::TimePoint>& last_sent, rt::TimePoint now) {
    // The map is scanned in key order and the first entry that may go is taken.
    return std::find_if(pending.begin(), pending.end(), [&](const auto& entry) {
        if (entry.second.is_final) {
            return true;
        }
        auto sent = last_sent.find(entry.first);
        if (sent == last_sent.end()) {
            return true;
        }
        const auto since = now > sent->second ? now - sent->second : rt::Duration::zero();
        return since >= face_translate::kPartialThrottle;
    });
}

// The languages a text of `guess` is translated into.
std::vector<Lang> targets_of(const LangGuess& guess, const PairLangs& pair) {
    // For the pair zh-CN and en-US, a Chinese text goes into English only, while a Korean one goes
    // into both.
    std::vector<Lang> targets;
    if (guess.kind == LangGuess::Kind::InPair) {
        targets.push_back(pair.other(guess.lang));
    } else {
        targets.push_back(pair.a);
        if (pair.b != pair.a) {
            targets.push_back(pair.b);
        }
    }
    // Strikes the text's own language, which matters when both members of the pair are the same.
    // The list may then be empty, and the job succeeds without any request.
    std::erase(targets, guess.lang);
    return targets;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> partial_units(std::string_view text) {
    std::int64_t units = 0;
    std::int64_t marks = 0;
    bool in_word = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto decoded = text::decode_at(text, at);
        at += decoded.length;
        const char32_t c = decoded.valid ? decoded.code_point : U'\uFFFD';
        marks += is_terminal_mark(c) ? 1 : 0;
        // Any other character ends a word, so "don't" counts as two units and "Hello world." as
        // two units and one mark.
        if (!is_alphanumeric(c)) {
            in_word = false;
        } else if (script::is_cjk_like(c)) {
            ++units;
            // Letters that directly follow a CJK-like character start a new word, even without a
            // space between them.
            in_word = false;
        } else if (!in_word) {
            ++units;
            in_word = true;
        }
    }
    return {units, marks};
}

bool PartialGate::should_submit(const std::string& key, std::string_view text) {
    const auto [units, marks] = partial_units(text);
    const auto seen = m_seen.find(key);
    const auto [seen_units, seen_marks] = seen != m_seen.end() ? seen->second : std::pair<std::int64_t, std::int64_t>{};
    // A transcript may also get shorter when it is recognized anew; that counts as no growth
    // rather than as a negative one.
    const std::int64_t growth = std::max<std::int64_t>(units - seen_units, 0);
    bool pass = false;
    if (units == 0) {
        pass = false;
    } else if (units <= kShortUnits) {
        pass = marks > seen_marks;
    } else {
        pass = growth > kGrowthUnits || marks > seen_marks;
    }
    if (pass) {
        // Recorded only on a pass, so growth adds up from the last text let through. After 6 units
        // were sent, 7 to 9 are held back without a new mark, and 10 passes with a growth of 4.
        m_seen.insert_or_assign(key, std::pair{units, marks});
    }
    return pass;
}

TranslateWorker TranslateWorker::spawn(FaceTranslators translators, Lang a, Lang b, rt::Sender<TranslateItem> results,
                                       WorkerOptions options) {
    auto [jobs_tx, jobs_rx] = rt::channel<TranslateJob>();
    rt::Runtime& runtime = options.runtime != nullptr ? *options.runtime : rt::shared();
    // The queues, the translators and the pair move into the coroutine by value, so they outlive
    // this call. The log goes in as a bare pointer.
    auto task = face_translate::run_worker(std::move(jobs_rx), std::move(translators), PairLangs{a, b},
                                           std::move(results), options.log);
    runtime.spawn(std::move(task));  // runs until its queue closes and its jobs are done
    return TranslateWorker(std::move(jobs_tx));
}

void TranslateWorker::submit(TranslateJob job) const {
    // A receiver that is gone no longer wants it.
    (void)m_jobs.send(std::move(job));
}

namespace face_translate {

boost::asio::awaitable<void> run_worker(rt::Receiver<TranslateJob> jobs, FaceTranslators translators, PairLangs pair,
                                        rt::Sender<TranslateItem> results, LogSink* log) {
    // The clock belongs to the runtime that runs the task, so the throttle and the sleep below
    // follow the same time.
    rt::Clock& clock = rt::clock_of(co_await boost::asio::this_coro::executor);
    LogSink& sink = sink_or_process(log);
    Pending pending;
    std::map<std::string, rt::TimePoint> last_sent;
    std::uint32_t failures = 0;
    for (;;) {
        // Waits on the queue only when nothing is held. Otherwise a throttled partial would sit
        // until the next job came in, and jobs still held when the queue closes would be lost.
        if (pending.empty()) {
            auto job = co_await jobs.recv();
            if (!job) {
                co_return;
            }
            std::string key = job->key;
            pending.insert_or_assign(std::move(key), std::move(*job));
        }
        take_waiting(jobs, pending);
        const rt::TimePoint now = clock.now();
        auto chosen = eligible(pending, last_sent, now);
        if (chosen == pending.end()) {
            // A quarter of the throttle, so a held partial leaves at most about 88 ms late. Jobs
            // that arrive during the sleep, finals included, are seen when it ends.
            co_await rt::sleep(clock, kThrottleRecheck);
            continue;
        }
        TranslateJob job = std::move(chosen->second);
        pending.erase(chosen);
        const LangGuess guess = classify_lang(job.text, pair.a, pair.b, job.is_final);
        // Dropped before the send time is noted and without an answer, so the next partial of this
        // key need not wait out the throttle.
        if (guess.kind == LangGuess::Kind::Undecided) {
            continue;
        }
        // Uses the time from before the request, so the request's own duration counts towards the
        // throttle.
        last_sent.insert_or_assign(job.key, now);
        std::vector<std::pair<Lang, std::string>> translated;
        std::optional<std::string> failure;
        // Targets are asked one after another, and the first failure discards the translations
        // already made. The window thus gets all of them or none.
        for (Lang target : targets_of(guess, pair)) {
            if (translators.empty()) {
                failure = "no translator";
                break;
            }
            auto translating = translators.front()->translate(job.text, guess.lang, target);
            auto translation = co_await std::move(translating);
            if (!translation) {
                failure = std::move(translation.error());
                break;
            }
            translated.emplace_back(target, std::move(*translation));
        }
        if (!failure) {
            failures = 0;
            TranslateOutcome outcome{job.key, compose_translation(translated), job.text, job.is_final, guess.lang};
            // A receiver that is gone no longer wants it.
            (void)results.send(TranslateItem(std::move(outcome)));
            continue;
        }
        ++failures;
        const std::string name = translators.empty() ? std::string("none") : translators.front()->name();
        log_to(sink, LogLevel::Warn, kLiveLogTarget, "face translate ({}) failed x{}: {}", name, failures, *failure);
        // A receiver that is gone no longer wants it.
        (void)results.send(TranslateItem(*failure));
        // The error was already sent above, and every attempt sends its own. A single final that
        // fails twice in a row is therefore enough to raise the window's warning.
        if (final_retry_allowed(job, *failure)) {
            ++job.attempt;
            std::string key = job.key;
            // The key was erased from the map before the request and the queue was not read since,
            // so this overwrites nothing newer. A newer job for the key replaces the retry when
            // the queue is next drained.
            pending.insert_or_assign(std::move(key), std::move(job));
        }
    }
}

FaceTranslators resolve_translators(const AppPreferences& prefs,
                                    std::shared_ptr<sorvi_voice::AccessTokenSource> account) {
    sorvi_voice::SorviTranslatorOptions options;
    options.guest = prefs.model_access_mode != ModelAccessMode::SorviCloud;
    options.account = std::move(account);
    // The worker only ever asks the first translator of its list, so this one entry serves all
    // requests.
    return {std::make_shared<sorvi_voice::SorviTranslator>(std::move(options))};
}

}  // namespace face_translate

}  // namespace halvet
