/*
 * Maps the kind of a custom settings row to a function that builds its widget. A caller looks up
 * the kind and calls the maker with the settings view and a parent, and gets a new widget back as
 * a plain View pointer. Nothing is built until a maker is called.
 */
#include "app/ui/settings/custom_cards.h"

#include "app/ui/settings/general_cards.h"
#include "app/ui/settings/model_cards.h"
#include "app/ui/settings/settings_cards.h"

namespace halvet::ui {

// Returns a fresh map by value. The makers capture nothing, so copies of them stay usable for as
// long as the caller likes. Keys must differ, because a map keeps just one entry for equal keys.
// Each maker hands its parent to the new widget, and no maker keeps the pointer it returns.
std::map<std::string, CustomCardMaker> standard_custom_cards() {
    return {
        {"blackhole", [](SettingsView& view, QWidget* parent) -> View* { return new BlackholeCardView(view, parent); }},
        {"voiceprint-registry",
         [](SettingsView& view, QWidget* parent) -> View* { return new VoiceprintRegistryView(view, parent); }},
        {std::string(settings::kEngineProbeRow),
         [](SettingsView& view, QWidget* parent) -> View* { return new EngineProbeView(view, parent); }},
        {std::string(settings::kOpenAiKeyRow),
         [](SettingsView& view, QWidget* parent) -> View* {
             // One widget class serves several key rows, and the KeyCardKind passed here is what
             // tells them apart. A new key row therefore needs both its own map key and its own
             // kind.
             return new KeyCardView(view, settings::KeyCardKind::OpenAi, parent);
         }},
        {std::string(settings::kDoubaoKeyRow),
         [](SettingsView& view, QWidget* parent) -> View* {
             return new KeyCardView(view, settings::KeyCardKind::Doubao, parent);
         }},
        {std::string(settings::kDeepSeekKeyRow),
         [](SettingsView& view, QWidget* parent) -> View* {
             return new KeyCardView(view, settings::KeyCardKind::DeepSeek, parent);
         }},
        {std::string(settings::kLlmOpenAiKeyRow),
         [](SettingsView& view, QWidget* parent) -> View* {
             // Separate from the OpenAi entry above: a different row and a different kind, so the
             // two cards are not interchangeable.
             return new KeyCardView(view, settings::KeyCardKind::LlmOpenAi, parent);
         }},
        {std::string(settings::kSorviAccountRow),
         [](SettingsView& view, QWidget* parent) -> View* { return new AccountCardView(view, parent); }},
        {std::string(settings::kTldrRow),
         [](SettingsView& view, QWidget* parent) -> View* { return new TldrManagerView(view, parent); }},

        {std::string(settings::kExtensionInstallCard),
         [](SettingsView& view, QWidget* parent) -> View* { return new ExtensionInstallCardView(view, parent); }},
        {std::string(settings::kExtensionPairingCard),
         [](SettingsView& view, QWidget* parent) -> View* { return new PairingCardView(view, parent); }},
        {std::string(settings::kResetTourCard),
         [](SettingsView& view, QWidget* parent) -> View* { return new ResetTourCardView(view, parent); }},
        {std::string(settings::kUpdatesCard),
         [](SettingsView& view, QWidget* parent) -> View* { return new UpdatePanelView(view, parent); }},
        {std::string(settings::kChangelogLinkCard),
         [](SettingsView& view, QWidget* parent) -> View* { return new ChangelogLinkCardView(view, parent); }},
    };
}

}  // namespace halvet::ui
