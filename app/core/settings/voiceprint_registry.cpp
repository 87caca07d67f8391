/*
 * Builds the registry's rows and labels from the persons passed in, in their given order, and
 * marks the one being renamed. It keeps nothing between calls, so a rename or removal shows once
 * the caller passes a fresh list.
 */
#include "app/core/settings/voiceprint_registry.h"

#include "app/core/i18n/i18n.h"

#include <fmt/format.h>

namespace halvet::settings {

VoiceprintRegistry voiceprint_registry(const std::vector<db::PersonEntry>& persons,
                                       std::optional<std::int64_t> renaming_person) {
    using i18n::tr;
    VoiceprintRegistry registry{.rename_label = tr("settings.voiceprint.rename"),
                                .delete_label = tr("settings.voiceprint.delete"),
                                .save_label = tr("settings.tldr.save"),
                                .cancel_label = tr("settings.tldr.cancel"),
                                .clear_all_label = tr("settings.voiceprint.clear_all")};
    // The labels are already filled in, but without rows has_clear_all() is false.
    if (persons.empty()) {
        registry.empty_text = tr("settings.voiceprint.empty");
        return registry;
    }
    for (const db::PersonEntry& person : persons) {
        const std::string n = std::to_string(person.voiceprints);
        // Ids carry the person's database id, not the row's position, so they stay with the person
        // when other rows go. An empty `renaming_person` equals no id, so no row is editing.
        registry.rows.push_back({.person_id = person.id,
                                 .name = person.name,
                                 .count_line = i18n::tr_with("settings.voiceprint.count", {{"n", n}}),
                                 .editing = renaming_person == person.id,
                                 .rename_id = fmt::format("vp-rename-{}", person.id),
                                 .delete_id = fmt::format("vp-del-{}", person.id),
                                 .save_id = fmt::format("vp-save-{}", person.id),
                                 .cancel_id = fmt::format("vp-cancel-{}", person.id)});
    }
    return registry;
}

}  // namespace halvet::settings
