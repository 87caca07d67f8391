/*
 * Chooses between configured and recorded mode; the empty-id test keeps an empty list and an empty
 * selection from passing as the live meeting.
 */
#include "app/core/windows/main/detail/viewed_mode.h"

namespace halvet::detail {

SessionMode viewed_session_mode(const ViewedModeFacts& facts) {
    if (facts.live && !facts.first_row_id.empty() && facts.first_row_id == facts.selected_id) {
        return facts.config_mode;
    }
    for (const PersistedSession& record : facts.records) {
        if (record.id == facts.viewed_id) {
            return record.mode;
        }
    }
    return SessionMode::Translate;
}

}  // namespace halvet::detail
