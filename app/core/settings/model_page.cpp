/*
 * Describes the Model page as data: which groups and rows each access mode shows, how dropdown
 * codes map to preferences, and how a latency probe is judged and worded. model_page reads the
 * preferences afresh on each call, so a changed mode or provider shows once the page is built
 * again. Key cards and other special rows appear as CustomItem names, which the view fills in. The
 * probe functions work on a state and a time handed to them, while ModelPageServices::standard
 * ties the page to the real hosts, account and browser.
 */
#include "app/core/settings/model_page.h"

#include "app/core/i18n/i18n.h"
#include "app/core/shell/secrets.h"
#include "app/core/support/service_hosts.h"

#include <fmt/format.h>

namespace halvet::settings {
namespace {

// Labels are translated at the time of the call, so options built before a change of locale keep
// their old texts.
std::vector<SettingOption> model_options(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::vector<SettingOption> options;
    for (const auto& [value, key] : pairs) {
        options.push_back({std::string(value), i18n::tr(key)});
    }
    return options;
}

}  // namespace

// Each pair of code functions must agree with the option values listed in model_page. A code
// spelled differently in one place would read back as the fallback, and the choice would be lost
// without an error.
std::string access_mode_code(ModelAccessMode mode) {
    return mode == ModelAccessMode::SorviCloud ? "sorvi-cloud" : "direct";
}

ModelAccessMode access_mode_from_code(std::string_view code) {
    return code == "sorvi-cloud" ? ModelAccessMode::SorviCloud : ModelAccessMode::Direct;
}

std::string engine_code(ProviderKind engine) {
    return engine == ProviderKind::DoubaoAst ? "doubao-ast" : "open-ai-realtime";
}

ProviderKind engine_from_code(std::string_view code) {
    return code == "doubao-ast" ? ProviderKind::DoubaoAst : ProviderKind::OpenAIRealtime;
}

std::string llm_provider_code(LLMProvider provider) {
    return provider == LLMProvider::DeepSeek ? "deepseek" : "openai";
}

LLMProvider llm_provider_from_code(std::string_view code) {
    return code == "deepseek" ? LLMProvider::DeepSeek : LLMProvider::OpenAI;
}

// Cloud mode gives access, engine and TL;DR. Direct mode adds the text-model group before TL;DR,
// and the probe row and key cards to the engine group.
PageModel model_page(PreferencesStore& store) {
    using i18n::tr;
    const AppPreferences& prefs = store.prefs();
    const bool cloud = prefs.model_access_mode == ModelAccessMode::SorviCloud;

    SettingGroup access{tr("settings.group.model_access"), "", {}};
    // The two lambdas capture nothing and get the preferences as an argument, so they can outlive
    // this call and its `prefs` reference.
    access.items.emplace_back(dropdown_item(
        store, tr("settings.model.access_mode"),
        tr(cloud ? "settings.model.access_mode_desc" : "settings.model.access_mode_desc_byo"),
        model_options({{"sorvi-cloud", "settings.model.access_sorvi"}, {"direct", "settings.model.access_direct"}}),
        "sorvi-cloud", [](const AppPreferences& p) { return access_mode_code(p.model_access_mode); },
        [](AppPreferences& p, const std::string& code) { p.model_access_mode = access_mode_from_code(code); }));
    if (cloud) {
        access.items.emplace_back(CustomItem{std::string(kSorviAccountRow)});
    }

    SettingGroup engine{tr("settings.group.engine"), "", {}};
    engine.items.emplace_back(dropdown_item(
        store, tr("settings.model.engine"), tr("settings.model.engine_desc"),
        model_options(
            {{"open-ai-realtime", "settings.model.engine_openai"}, {"doubao-ast", "settings.model.engine_doubao"}}),
        "open-ai-realtime", [](const AppPreferences& p) { return engine_code(p.provider); },
        [](AppPreferences& p, const std::string& code) { p.provider = engine_from_code(code); }));

    PageModel page{.page = SettingsPage::ModelAccess,
                   .title = tr("settings.page.model"),
                   .description = tr("settings.page.model_desc"),
                   .groups = {}};
    if (cloud) {
        page.groups.push_back(std::move(access));
        page.groups.push_back(std::move(engine));
    } else {
        // Both speech key cards are added whichever engine is selected, so a key can be entered
        // before switching to its engine.
        engine.items.emplace_back(CustomItem{std::string(kEngineProbeRow)});
        engine.items.emplace_back(CustomItem{std::string(kOpenAiKeyRow)});
        engine.items.emplace_back(CustomItem{std::string(kDoubaoKeyRow)});
        const bool deepseek = prefs.llm_provider == LLMProvider::DeepSeek;
        SettingGroup llm{tr("settings.group.llm"), tr("settings.group.llm_desc"), {}};
        llm.items.emplace_back(dropdown_item(
            store, tr("settings.llm.provider"),
            tr(deepseek ? "settings.llm.provider_desc_deepseek" : "settings.llm.provider_desc_openai"),
            model_options({{"openai", "settings.llm.provider_openai"}, {"deepseek", "settings.llm.provider_deepseek"}}),
            "openai", [](const AppPreferences& p) { return llm_provider_code(p.llm_provider); },
            [](AppPreferences& p, const std::string& code) { p.llm_provider = llm_provider_from_code(code); }));
        // Just the chosen provider's card is shown. With OpenAI as both speech engine and text
        // model, key_card gives this row its reduced form, because the speech card above already
        // manages the key.
        llm.items.emplace_back(CustomItem{std::string(deepseek ? kDeepSeekKeyRow : kLlmOpenAiKeyRow)});
        page.groups.push_back(std::move(access));
        page.groups.push_back(std::move(engine));
        page.groups.push_back(std::move(llm));
    }
    // Added outside the branch, so the presets can be edited in both access modes and stay the
    // last group.
    SettingGroup tldr{tr("settings.group.tldr"), tr("settings.group.tldr_desc"), {}};
    tldr.items.emplace_back(CustomItem{std::string(kTldrRow)});
    page.groups.push_back(std::move(tldr));
    return page;
}

// Running answers false, which keeps a second probe from starting while one is under way. NotRun
// ignores the times, as `finished_at_ms` has no meaning yet.
bool engine_probe_due(const EngineProbeState& probe, std::int64_t now_ms) {
    switch (probe.kind) {
        case EngineProbeState::Kind::NotRun:
            return true;
        case EngineProbeState::Kind::Running:
            return false;
        case EngineProbeState::Kind::Done:
            break;
    }
    // Whole seconds of the elapsed time: 60.0 s and more.
    return (now_ms - probe.finished_at_ms) / 1000 >= kEngineProbeAgainMs / 1000;
}

TextSpan rtt_span(const std::optional<probe::Latency>& latency) {
    if (!latency) {
        return {i18n::tr("settings.model.engine_probe_timeout"), ColorRole::Danger, true};
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*latency).count();
    // The colour is chosen from the same whole number that is printed, so the two cannot disagree:
    // 299 is Success, 300 and 799 are Warning, 800 is Danger.
    const ColorRole color = ms < 300 ? ColorRole::Success : ms < 800 ? ColorRole::Warning : ColorRole::Danger;
    return {fmt::format("{}ms", ms), color, true};
}

// NotRun shows the running text as well, so the row has words before the first probe starts.
std::vector<TextSpan> engine_probe_line(const EngineProbeState& probe) {
    using i18n::tr;
    if (probe.kind != EngineProbeState::Kind::Done) {
        return {{tr("settings.model.engine_probe_running")}};
    }
    const probe::EndpointLatencies& latencies = probe.latencies;
    // Just the loss of both results replaces the line. If one is absent, both engines are still
    // listed and rtt_span words the missing one as a timeout.
    if (!latencies.openai && !latencies.doubao) {
        return {{tr("settings.model.engine_probe_failed")}};
    }
    const bool openai_wins = probe::choose_fastest(latencies) == SpeechEngine::OpenAIRealtime;
    const std::string winner =
        tr(openai_wins ? "settings.model.engine_probe_name_openai" : "settings.model.engine_probe_name_doubao");
    // OpenAI stands first whichever engine wins; the winner is named in the last piece. Pieces
    // without a colour keep the Muted default, so the two times stand out.
    return {
        {tr("settings.model.engine_probe_prefix") + tr("settings.model.engine_probe_name_openai") + " "},
        rtt_span(latencies.openai),
        {" · " + tr("settings.model.engine_probe_name_doubao") + " "},
        rtt_span(latencies.doubao),
        {i18n::tr_with("settings.model.engine_probe_recommend", {{"winner", winner}})},
    };
}

ModelPageServices ModelPageServices::standard() {
    ModelPageServices services;
    // Hosts and region are read inside the lambda, at each measurement, so a region switch counts
    // from the next probe on. `key_tests` below is filled once, but holds the addresses of both
    // regions, and each Doubao test picks one by the region passed to it.
    services.measure_endpoints = [] {
        const ServiceHosts hosts = process_service_hosts();
        const DoubaoRegion region = secrets::get_doubao_region();
        return probe::measure_endpoints(probe::endpoint_addresses(
            hosts.at(ServiceHost::OpenAi),
            hosts.at(region == DoubaoRegion::Overseas ? ServiceHost::DoubaoOverseas : ServiceHost::DoubaoCn)));
    };
    services.key_tests = KeyTestOptions::from_hosts(process_service_hosts());
    services.account = AccountServices::over(sorvi_auth::shared(), platform::make_url_opener());
    return services;
}

}  // namespace halvet::settings
