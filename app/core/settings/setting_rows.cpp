/*
 * Builds the small values the settings pages are drawn from: status lines, badges, and switch or
 * dropdown rows bound to one preference. A row is a snapshot: its value is read from the store
 * once, while the row is built, and its write callback goes back to the store later. Calling write
 * leaves the row's own value as it was, so the new value shows only in a row built afterwards.
 */
#include "app/core/settings/setting_rows.h"

#include "app/core/i18n/i18n.h"

#include <fmt/format.h>

namespace halvet::settings {

TextLine feedback_line_custom(const Feedback& feedback, std::string_view idle_hint) {
    switch (feedback.kind) {
        case FeedbackKind::Idle:
            return {std::string(idle_hint), ColorRole::Muted, 0.7};
        case FeedbackKind::Working:
            return {feedback.text, ColorRole::Muted, 1.0};
        case FeedbackKind::Success:
            return {feedback.text, ColorRole::Success, 1.0};
        case FeedbackKind::Error:
            return {feedback.text, ColorRole::Danger, 1.0};
    }
    // Reached only by a kind outside the four enumerators; it gives an empty line in the default
    // colour.
    return {};
}

BadgeModel badge(ColorRole color, std::string text) {
    return {color, std::move(text)};
}

BadgeModel status_badge(const ApiKeyStatus& status) {
    if (!status.configured) {
        return badge(ColorRole::Warning, i18n::tr("settings.badge.not_set"));
    }
    // A configured key may come without its last characters. With last4 "7f3a" the badge reads
    // "••••7f3a"; without it, the plain text for a set key.
    if (status.last4) {
        return badge(ColorRole::Success, fmt::format("••••{}", *status.last4));
    }
    return badge(ColorRole::Success, i18n::tr("settings.badge.set"));
}

std::string save_failed_text(std::string_view error) {
    return fmt::format("failed to persist preferences: {}", error);
}

SwitchItem switch_item(PreferencesStore& store, std::string title, std::string description, bool default_on,
                       const std::function<bool(const AppPreferences&)>& read,
                       std::function<void(AppPreferences&, bool)> apply) {
    return {.title = std::move(title),
            .description = std::move(description),
            .default_on = default_on,
            .value = read(store.prefs()),
            .write = [weak = entity::weak(&store), apply = std::move(apply)](bool on) {
                // The callback can outlive this call, so it owns apply and holds the store only
                // through a weak handle.
                weak.update([&](PreferencesStore& s) { s.update([&](AppPreferences& p) { apply(p, on); }); });
            }};
}

DropdownItem dropdown_item(PreferencesStore& store, std::string title, std::string description,
                           std::vector<SettingOption> options, std::string default_value,
                           const std::function<std::string(const AppPreferences&)>& read,
                           std::function<void(AppPreferences&, const std::string&)> apply) {
    return {.title = std::move(title),
            .description = std::move(description),
            .options = std::move(options),
            .default_value = std::move(default_value),
            .value = read(store.prefs()),
            .write = [weak = entity::weak(&store), apply = std::move(apply)](const std::string& code) {
                weak.update([&](PreferencesStore& s) { s.update([&](AppPreferences& p) { apply(p, code); }); });
            }};
}

}  // namespace halvet::settings
