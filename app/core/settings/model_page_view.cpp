// The Model page's side of SettingsView: the latency probe, the key cards' save, test and delete, the Doubao region,
// the cloud sign-in and sign-out, and the TL;DR presets.
#include "app/core/entity/ui_executor.h"
#include "app/core/i18n/i18n.h"
#include "app/core/settings/settings_view.h"
#include "app/core/shell/secrets.h"
#include "base/rt/runtime.h"
#include "base/text.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

// GCC 12 at -O2 reports asio's coroutine frame deallocation as a mismatched new/delete (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet {
namespace {

constexpr std::string_view kModelLogTarget = "settings";

// A runtime given in the services must outlive the work started on it, since just a reference is
// handed out. Without one, the shared runtime is used.
rt::Runtime& model_runtime(const SettingsServices& services) {
    return services.runtime != nullptr ? *services.runtime : rt::shared();
}

// Waits on the runtime for the task behind `handle` and hands its outcome to the view on the UI thread; dropped when
// the view is gone by then (the task itself has run all the same).
template <typename T, typename F>
boost::asio::awaitable<void> forward_to_view(rt::JoinHandle<T> handle, QPointer<QObject> view, F on_result) {
    // Suspends on the runtime and not on the UI thread, so the window stays responsive however
    // long the task takes.
    rt::JoinResult<T> joined = co_await handle.join();
    // Nothing to run once its context is gone.
    (void)entity::post(view, [view, joined = std::move(joined), on_result = std::move(on_result)]() mutable {
        // The cast holds because deliver_to_view, which starts this coroutine, builds the pointer
        // from a SettingsView. `on_result` runs on the UI thread and may change the view's state
        // without a lock.
        on_result(*static_cast<SettingsView*>(view.data()), std::move(joined));
    });
}

// The bridge for the background work of this page. Callers start a task, pass its handle here and
// go on at once; `on_result` later gets the view as an argument. It should use that argument and
// not capture `this`, because the view may be destroyed before the task ends.
template <typename T, typename F>
void deliver_to_view(rt::Runtime& runtime, rt::JoinHandle<T> handle, SettingsView* view, F on_result) {
    // Detached: nothing waits for the task to end.
    (void)runtime.spawn(forward_to_view<T, F>(std::move(handle), QPointer<QObject>(view), std::move(on_result)));
}

// Names a card in log lines. The two OpenAI cards get different names so that their tests can be
// told apart, although they check the same service.
std::string_view key_card_name(settings::KeyCardKind kind) {
    switch (kind) {
        case settings::KeyCardKind::OpenAi:
            return "OpenAI";
        case settings::KeyCardKind::Doubao:
            return "Doubao";
        case settings::KeyCardKind::DeepSeek:
            return "DeepSeek";
        case settings::KeyCardKind::LlmOpenAi:
            break;
    }
    return "text-model OpenAI";
}

// The card's field, status line and test flag in the view's state (const or not).
template <typename State>
auto& key_input_of(State& s, settings::KeyCardKind kind) {
    switch (kind) {
        case settings::KeyCardKind::OpenAi:
            return s.openai_key_input;
        case settings::KeyCardKind::Doubao:
            return s.doubao_key_input;
        case settings::KeyCardKind::DeepSeek:
            return s.deepseek_key_input;
        case settings::KeyCardKind::LlmOpenAi:
            break;
    }
    // Kept apart from `openai_key_input` although both cards save to the same stored key, so text
    // typed on one card does not appear on the other.
    return s.llm_openai_key_input;
}

template <typename State>
auto& key_feedback_of(State& s, settings::KeyCardKind kind) {
    switch (kind) {
        case settings::KeyCardKind::OpenAi:
            return s.openai_feedback;
        case settings::KeyCardKind::Doubao:
            return s.doubao_feedback;
        case settings::KeyCardKind::DeepSeek:
            return s.deepseek_feedback;
        case settings::KeyCardKind::LlmOpenAi:
            break;
    }
    return s.llm_openai_feedback;
}

// One flag for each card, so just the card whose test runs shows the spinner. test_key_clicked
// sets it and finish_key_test clears it.
template <typename State>
auto& key_testing_of(State& s, settings::KeyCardKind kind) {
    switch (kind) {
        case settings::KeyCardKind::OpenAi:
            return s.testing_openai;
        case settings::KeyCardKind::Doubao:
            return s.testing_doubao;
        case settings::KeyCardKind::DeepSeek:
            return s.testing_deepseek;
        case settings::KeyCardKind::LlmOpenAi:
            break;
    }
    return s.testing_llm_openai;
}

}  // namespace

settings::PageModel SettingsView::model_page() {
    return settings::model_page(*m_prefs);
}

// Starts a probe if one is due and can be called as often as wanted: a hidden view, a missing
// measurement, a running probe or a result less than a minute old each make it return without
// effect.
void SettingsView::ensure_engine_probe() {
    entity::UiClock& clock = m_services.clock != nullptr ? *m_services.clock : entity::system_ui_clock();
    if (!m_shown || !m_services.model.measure_endpoints ||
        !settings::engine_probe_due(m_state.engine_probe, clock.now_ms())) {
        return;
    }
    // Set before the task starts, so a further call on the UI thread finds Running and does not
    // start a second measurement. It also drops the previous latencies.
    m_state.engine_probe = {.kind = settings::EngineProbeState::Kind::Running};
    rt::Runtime& runtime = model_runtime(m_services);
    deliver_to_view(runtime, runtime.spawn(m_services.model.measure_endpoints()), this,
                    [](SettingsView& view, rt::JoinResult<probe::EndpointLatencies> joined) {
                        // The clock is looked up again when the result arrives, so the minute
                        // until the next probe counts from the end of the measurement and not from
                        // its start.
                        entity::UiClock& now =
                            view.m_services.clock != nullptr ? *view.m_services.clock : entity::system_ui_clock();
                        // A measurement that ended without a result reads as neither engine reachable, so the next
                        // probe still runs a minute later.
                        view.m_state.engine_probe = {.kind = settings::EngineProbeState::Kind::Done,
                                                     .latencies = joined ? *joined : probe::EndpointLatencies{},
                                                     .finished_at_ms = now.now_ms()};
                        view.notify();
                    });
}

std::vector<settings::TextSpan> SettingsView::engine_probe_item() const {
    return settings::engine_probe_line(m_state.engine_probe);
}

// Collects what key_card needs from three places: the view's state for text, test flag and
// feedback, the preferences for the engine, and the secrets for the stored status. It changes
// nothing, so it can be called on each redraw.
settings::KeyCard SettingsView::key_item(settings::KeyCardKind kind) const {
    using settings::KeyCardKind;
    // `stored` is filled in below, by kind. `region` keeps its default except on the Doubao card,
    // the one kind for which key_card reads it.
    settings::KeyCardFacts facts{.field = key_input_of(m_state, kind),
                                 .busy = busy(),
                                 .testing = key_testing_of(m_state, kind),
                                 .engine = m_prefs->prefs().provider};
    if (kind == KeyCardKind::DeepSeek) {
        // The store keeps no DeepSeek status: the process-wide copy of secrets.json answers.
        facts.stored = secrets::deepseek_status();
    } else if (kind == KeyCardKind::Doubao) {
        // A secrets store handed to the view goes first, and the process-wide functions stand in
        // when there is none. The save and delete handlers choose the same way, so the status
        // shown belongs to the place that was written.
        facts.stored = m_secrets ? m_secrets->doubao_status() : secrets::doubao_status();
        facts.region = secrets::get_doubao_region();
    } else {
        // Both OpenAI cards land here, so a key saved on one shows as stored on the other.
        facts.stored = m_secrets ? m_secrets->status() : secrets::status();
    }
    return settings::key_card(kind, facts, key_feedback_of(m_state, kind));
}

// Keeps the text exactly as typed, since trimming is left to save and test. It sends no notify.
void SettingsView::set_key_input(settings::KeyCardKind kind, std::string text) {
    key_input_of(m_state, kind) = std::move(text);
}

// Stores the trimmed text, so " abc " is saved as "abc". The key is not tested first: saving and
// testing are independent steps.
void SettingsView::save_key_clicked(settings::KeyCardKind kind) {
    using settings::KeyCardKind;
    std::string& field = key_input_of(m_state, kind);
    const std::string key(text::trim(field));
    // Returns without a message, in line with key_card, which disables Save while the trimmed text
    // is empty.
    if (key.empty()) {
        return;
    }
    Result<Ok> saved = Ok{};
    if (kind == KeyCardKind::Doubao) {
        saved = m_secrets ? m_secrets->set_doubao(key) : secrets::set_doubao_api_key(key);
    } else if (kind == KeyCardKind::DeepSeek) {
        saved = m_secrets ? m_secrets->set_deepseek(key) : secrets::set_deepseek_api_key(key);
    } else {
        // Shared by the OpenAi and LlmOpenAi kinds: saving on either card replaces the one OpenAI
        // key.
        saved = m_secrets ? m_secrets->set(key) : secrets::set_api_key(key);
    }
    if (saved) {
        // Cleared just on success. After a failed write the typed key stays in the field, and the
        // user can try again without entering it anew.
        field.clear();
        key_feedback_of(m_state, kind) = {settings::FeedbackKind::Success, i18n::tr("settings.feedback.saved")};
    } else {
        key_feedback_of(m_state, kind) = {settings::FeedbackKind::Error, saved.error()};
    }
    notify();
}

// Removes the stored key and leaves text typed in the field alone. Deleting on the OpenAI card
// also takes the key from the text-model card, since they share it.
void SettingsView::delete_key_clicked(settings::KeyCardKind kind) {
    using settings::KeyCardKind;
    Result<Ok> cleared = Ok{};
    if (kind == KeyCardKind::Doubao) {
        cleared = m_secrets ? m_secrets->clear_doubao() : secrets::clear_doubao_api_key();
    } else if (kind == KeyCardKind::DeepSeek) {
        cleared = m_secrets ? m_secrets->clear_deepseek() : secrets::clear_deepseek_api_key();
    } else {
        cleared = m_secrets ? m_secrets->clear() : secrets::clear_api_key();
    }
    // Success puts back a default Feedback, which removes an older "saved" or test message that
    // would no longer fit.
    key_feedback_of(m_state, kind) =
        cleared ? settings::Feedback{} : settings::Feedback{settings::FeedbackKind::Error, cleared.error()};
    notify();
}

// The region goes straight into the secrets and has no copy in the view's state. key_item reads it
// back from there, so after a failed write the redraw follows the store and not the click.
void SettingsView::doubao_region_clicked(DoubaoRegion region) {
    if (auto stored = secrets::set_doubao_region(region); !stored) {
        m_state.doubao_feedback = {settings::FeedbackKind::Error, stored.error()};
    }
    notify();
}

// Tests the typed key if there is one, else the stored one. The steps up to the spawn run on the
// UI thread: pick the key, set the flag and the working message, redraw. The check itself runs on
// the runtime and comes back through finish_key_test.
void SettingsView::test_key_clicked(settings::KeyCardKind kind) {
    using settings::KeyCardKind;
    if (busy()) {
        return;
    }
    std::string key(text::trim(key_input_of(m_state, kind)));
    if (key.empty()) {
        // Any kind other than Doubao and DeepSeek reads the OpenAI key, so the text-model card
        // tests the same stored key as the speech card.
        Result<std::string> stored = kind == KeyCardKind::Doubao     ? secrets::get_doubao_api_key()
                                     : kind == KeyCardKind::DeepSeek ? secrets::get_deepseek_api_key()
                                                                     : secrets::get_api_key();
        // Leaves before the test flag is set, so there is nothing to undo; the read error becomes
        // the card's message.
        if (!stored) {
            key_feedback_of(m_state, kind) = {settings::FeedbackKind::Error, stored.error()};
            notify();
            return;
        }
        key = std::move(*stored);
    }
    const DoubaoRegion region = secrets::get_doubao_region();
    // From here on finish_key_test has to run, or the card would stay in its testing state. An
    // early return added below this line must clear the flag itself.
    key_testing_of(m_state, kind) = true;
    const char* working = kind == KeyCardKind::Doubao     ? "settings.doubao.feedback_verifying"
                          : kind == KeyCardKind::DeepSeek ? "settings.deepseek.feedback_testing"
                                                          : "settings.openai.feedback_testing";
    key_feedback_of(m_state, kind) = {settings::FeedbackKind::Working, i18n::tr(working)};
    log_to(m_log, LogLevel::Info, kModelLogTarget, "testing the {} key", key_card_name(kind));
    notify();

    // The key and region are copies: a later edit, save or region switch does not touch the running check.
    const settings::KeyTestOptions& options = m_services.model.key_tests;
    rt::Runtime& runtime = model_runtime(m_services);
    rt::JoinHandle<Result<Ok>> check =
        kind == KeyCardKind::Doubao     ? runtime.spawn(settings::test_doubao_api_key(std::move(key), region, options))
        : kind == KeyCardKind::DeepSeek ? runtime.spawn(settings::test_deepseek_api_key(std::move(key), options))
                                        : runtime.spawn(settings::test_openai_api_key(std::move(key), options));
    deliver_to_view(runtime, std::move(check), this, [kind](SettingsView& view, rt::JoinResult<Result<Ok>> joined) {
        // A task that ended without a verdict is turned into an error "test task: ...".
        // finish_key_test is thus called in that case too, and the flag is cleared.
        view.finish_key_test(kind, joined ? std::move(*joined) : errf("test task: {}", joined.error().text()));
    });
}

// Runs on the UI thread with the verdict. It neither saves the tested key nor clears the field, so
// a typed key that passes must still be saved by the user.
void SettingsView::finish_key_test(settings::KeyCardKind kind, Result<Ok> verdict) {
    key_testing_of(m_state, kind) = false;
    if (verdict) {
        log_to(m_log, LogLevel::Info, kModelLogTarget, "{} key test: ok", key_card_name(kind));
        key_feedback_of(m_state, kind) = {settings::FeedbackKind::Success, i18n::tr("settings.feedback.test_ok")};
    } else {
        // The log records just that the test failed. The error text, which may contain the
        // provider's answer, goes to the card alone.
        log_to(m_log, LogLevel::Info, kModelLogTarget, "{} key test failed", key_card_name(kind));
        key_feedback_of(m_state, kind) = {settings::FeedbackKind::Error, verdict.error()};
    }
    notify();
}

// Learns off the UI thread whether a sign-in is stored. Calls made while a read is running are
// dropped and not queued, so the answer is that of the read already started.
void SettingsView::read_stored_sign_in() {
    if (!m_services.model.account.read_stored_sign_in || m_reading_sign_in) {
        return;
    }
    m_reading_sign_in = true;
    rt::Runtime& runtime = model_runtime(m_services);
    deliver_to_view(runtime, runtime.spawn_blocking(m_services.model.account.read_stored_sign_in), this,
                    [](SettingsView& view, rt::JoinResult<bool> joined) {
                        view.m_reading_sign_in = false;
                        // A read that ended without a result counts as "not signed in".
                        const bool stored = joined && *joined;
                        // The state is an optional, and an empty one differs from false. The first
                        // answer therefore redraws even if it is false, and later ones just when
                        // they change something.
                        if (view.m_state.stored_sign_in != stored) {
                            view.m_state.stored_sign_in = stored;
                            view.notify();
                        }
                    });
}

settings::AccountCard SettingsView::sorvi_account_item() const {
    // An account service without an `email` function is treated like one that knows no address.
    const std::optional<std::string> email =
        m_services.model.account.email ? m_services.model.account.email() : std::nullopt;
    // Until the first read has answered, the stored sign-in is taken as false.
    return settings::account_card(settings::account_state(email, m_state.stored_sign_in.value_or(false)), email,
                                  m_state.sorvi_login_pending, busy(), m_state.sorvi_feedback);
}

// First of three steps: begin_login on a blocking thread, then sorvi_login_begun opens the
// browser, then complete_login waits for the result. `sorvi_login_pending` stays true through all
// of them and is cleared where the flow ends.
void SettingsView::sorvi_login_clicked() {
    const settings::AccountServices& account = m_services.model.account;
    // Both functions are required up front, because a login that was begun without a way to
    // complete it would leave the card pending.
    if (busy() || !account.begin_login || !account.complete_login) {
        return;
    }
    m_state.sorvi_login_pending = true;
    m_state.sorvi_feedback = {settings::FeedbackKind::Working, i18n::tr("settings.sorvi.signing_in")};
    notify();
    // The keyring check asks the session bus, which may wait: off the UI thread, before the browser opens.
    rt::Runtime& runtime = model_runtime(m_services);
    deliver_to_view(runtime, runtime.spawn_blocking(account.begin_login), this,
                    [](SettingsView& view, rt::JoinResult<sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>> begun) {
                        view.sorvi_login_begun(std::move(begun));
                    });
}

void SettingsView::sorvi_login_begun(rt::JoinResult<sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>> begun) {
    const settings::AccountServices& account = m_services.model.account;
    // Covers both layers, a task that broke off and a login that was refused. The pending flag has
    // to be cleared here, as the completion step below is not reached.
    if (auto failed = sorvi_auth::failure_text(begun)) {
        m_state.sorvi_login_pending = false;
        m_state.sorvi_feedback = {settings::FeedbackKind::Error, std::move(*failed)};
        notify();
        return;
    }
    // The first dereference opens the task's result, the second the login's. Both hold a value
    // here, because failure_text found no failure in either.
    sorvi_auth::LoginAttempt attempt = std::move(**begun);
    // Must come before complete_login, which takes the attempt over by move and leaves no URL to
    // read. Without an opener the flow still goes on to wait for completion.
    if (account.opener) {
        account.opener->open(attempt.login_url);
    }
    rt::Runtime& runtime = model_runtime(m_services);
    deliver_to_view(runtime, runtime.spawn(account.complete_login(std::move(attempt))), this,
                    [](SettingsView& view, rt::JoinResult<sorvi_auth::AuthResult<sorvi_auth::AccountSnapshot>> joined) {
                        view.m_state.sorvi_login_pending = false;
                        if (auto failed = sorvi_auth::failure_text(joined)) {
                            view.m_state.sorvi_feedback = {settings::FeedbackKind::Error, std::move(*failed)};
                        } else {
                            view.m_state.sorvi_feedback = {};
                        }
                        view.notify();
                        // Read again after a failure as well as a success, so the card follows
                        // what is really stored and not what the login reported.
                        view.read_stored_sign_in();
                    });
}

void SettingsView::sorvi_logout_clicked() {
    const settings::AccountServices& account = m_services.model.account;
    if (busy() || !account.sign_out) {
        return;
    }
    // The secret service may block or prompt: the removal and the read after it run off the UI thread.
    rt::Runtime& runtime = model_runtime(m_services);
    // `account` is captured as a copy, so the task keeps its own functions even if the view is
    // destroyed meanwhile. The read follows the removal in the same task and therefore sees its
    // effect; without a read function the answer is false.
    deliver_to_view(runtime, runtime.spawn_blocking([account] {
        account.sign_out();
        return account.read_stored_sign_in && account.read_stored_sign_in();
    }),
                    this, [](SettingsView& view, rt::JoinResult<bool> joined) {
                        view.m_state.sorvi_feedback = {};
                        view.m_state.stored_sign_in = joined && *joined;
                        view.notify();
                    });
}

settings::TldrManager SettingsView::tldr_item() const {
    return settings::tldr_manager(m_prefs->prefs().tldr_prompts, m_state.tldr);
}

// Like the key fields, the TL;DR inputs are stored without a notify; save_tldr and add_tldr use
// them later through `m_state.tldr`.
void SettingsView::set_tldr_name_input(std::string text) {
    m_state.tldr.tldr_name_input = std::move(text);
}

void SettingsView::set_tldr_body_input(std::string text) {
    m_state.tldr.tldr_body_input = std::move(text);
}

// Replaces the whole list. The save, delete and add handlers each compute a complete new list
// first and write it through here.
void SettingsView::store_tldr_prompts(std::vector<TldrPrompt> list) {
    m_prefs->update([&](AppPreferences& p) { p.tldr_prompts = std::move(list); });
}

// The qualified call is needed: inside the class, the plain name would find this method and not
// the function in `settings`.
void SettingsView::begin_tldr_edit(std::size_t index) {
    if (settings::begin_tldr_edit(m_prefs->prefs().tldr_prompts, index, m_state.tldr)) {
        notify();
    }
}

void SettingsView::save_tldr() {
    // No list means there was nothing to store, and then the preferences are not written and
    // nothing is redrawn. delete_tldr follows the same rule.
    if (auto list = settings::save_tldr(m_prefs->prefs().tldr_prompts, m_state.tldr)) {
        store_tldr_prompts(std::move(*list));
        notify();
    }
}

void SettingsView::cancel_tldr() {
    // Ends the edit without touching the stored prompts. The name and body inputs keep their text.
    m_state.tldr.editing_tldr.reset();
    notify();
}

void SettingsView::reset_tldr() {
    // Puts the built-in instruction into the input field alone. The stored prompt changes when the
    // user saves.
    m_state.tldr.tldr_body_input = settings::builtin_default_tldr_instruction();
    notify();
}

void SettingsView::delete_tldr(std::size_t index) {
    if (auto list = settings::delete_tldr(m_prefs->prefs().tldr_prompts, index, m_state.tldr)) {
        store_tldr_prompts(std::move(*list));
        notify();
    }
}

void SettingsView::add_tldr() {
    // Unlike save and delete, adding has no "nothing to do" answer, so it stores and redraws on
    // each call.
    store_tldr_prompts(settings::add_tldr(m_prefs->prefs().tldr_prompts, m_state.tldr));
    notify();
}

}  // namespace halvet
