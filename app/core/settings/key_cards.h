// The four API key cards of the Model page as values the widgets bind: title and badge, the Doubao region row, the
// how-to text or note, the field, the Save / Test / Delete buttons with their element ids and enablement, and the
// status line. The OpenAI key is one key shown on two cards (speech engine and text model).
//
//   KeyCard card = settings::key_card(KeyCardKind::Doubao,
//                                     {.stored = secrets.doubao_status(), .field = typed, .busy = view.busy()},
//                                     feedback);
//
// Pure functions (texts in the current locale); any thread.
#pragma once

#include "app/core/settings/setting_rows.h"
#include "app/core/shell/secrets.h"
#include "app/core/view_model/config_types.h"
#include "types/doubao_region.h"

#include <string>

namespace halvet::settings {

enum class KeyCardKind { OpenAi, Doubao, DeepSeek, LlmOpenAi };

struct KeyCardFacts {
    ApiKeyStatus stored;
    std::string field;                                   // the card's text as typed
    bool busy = false;                                   // any of the window's long actions runs
    bool testing = false;                                // this card's test runs
    DoubaoRegion region = DoubaoRegion::Cn;              // the Doubao card
    ProviderKind engine = ProviderKind::OpenAIRealtime;  // the text-model OpenAI card's form
};

struct CardButton {
    std::string id;
    std::string label;
    bool shown = true;
    bool enabled = true;
    bool busy = false;      // the spinner
    bool selected = false;  // the region buttons

    friend bool operator==(const CardButton&, const CardButton&) = default;
};

struct KeyCard {
    KeyCardKind kind = KeyCardKind::OpenAi;
    std::string title;
    BadgeModel badge;
    bool region_row = false;
    std::string region_label;
    CardButton region_cn;
    CardButton region_overseas;
    std::string blurb;  // muted text under the header; empty: none
    bool field_shown = true;
    std::string placeholder;
    CardButton save;
    CardButton test;
    CardButton remove;
    TextLine feedback;

    friend bool operator==(const KeyCard&, const KeyCard&) = default;
};

KeyCard key_card(KeyCardKind kind, const KeyCardFacts& facts, const Feedback& feedback);

}  // namespace halvet::settings
