/*
 * Turns the facts about one key card and its last feedback into a KeyCard value for the widgets to
 * draw, keeping no state of its own. key_card looks up the card's text keys and element ids, works
 * out whether a key is typed or stored, sets the three buttons from that and from `busy`, and then
 * lets the card's kind add to or override the result. The status line is built last, because the
 * overrides also change the idle hint handed to it.
 */
#include "app/core/settings/key_cards.h"

#include "app/core/i18n/i18n.h"
#include "base/text.h"

namespace halvet::settings {
namespace {

struct KeyCardWords {
    const char* title_key;
    const char* placeholder_key;
    const char* save_id;
    const char* test_id;
    const char* delete_id;  // none: the card never deletes
    const char* empty_hint_key;
};

// The switch has no default, so a compiler can still warn about a kind that is not handled.
// LlmOpenAi leaves through `break` to the final return, which also keeps every path returning a
// value.
KeyCardWords key_card_words(KeyCardKind kind) {
    switch (kind) {
        case KeyCardKind::OpenAi:
            return {"settings.openai.card_title", "settings.openai.key_placeholder",
                    "settings-save-key",          "settings-test-key",
                    "settings-clear-key",         "settings.credentials.idle_empty_voice"};
        case KeyCardKind::Doubao:
            return {"settings.doubao.card_title", "settings.doubao.api_key_placeholder",
                    "settings-save-doubao",       "settings-test-doubao",
                    "settings-clear-doubao",      "settings.credentials.idle_empty_voice"};
        case KeyCardKind::DeepSeek:
            return {"settings.deepseek.card_title", "settings.deepseek.key_placeholder",
                    "settings-save-deepseek",       "settings-test-deepseek",
                    "settings-clear-deepseek",      "settings.credentials.idle_empty_llm"};
        case KeyCardKind::LlmOpenAi:
            break;
    }
    // Title and placeholder are those of the speech card, since both show the same key. The
    // element ids differ because both cards can stand on the page at the same time.
    return {"settings.openai.card_title",
            "settings.openai.key_placeholder",
            "settings-save-llm-openai",
            "settings-test-llm-openai",
            nullptr,
            "settings.credentials.idle_empty_llm"};
}

CardButton region_button(const char* id, const char* label_key, bool selected) {
    // Never disabled, not even while the window is busy.
    return {.id = id, .label = i18n::tr(label_key), .selected = selected};
}

}  // namespace

KeyCard key_card(KeyCardKind kind, const KeyCardFacts& facts, const Feedback& feedback) {
    using i18n::tr;
    const KeyCardWords words = key_card_words(kind);
    // A field holding just blanks counts as empty, which matches save_key_clicked, where the
    // trimmed text decides.
    const bool typed = !text::trim(facts.field).empty();
    const bool stored = facts.stored.configured;
    KeyCard card;
    card.kind = kind;
    card.title = tr(words.title_key);
    card.badge = status_badge(facts.stored);
    card.placeholder = tr(words.placeholder_key);
    card.save = {.id = words.save_id, .label = tr("settings.btn.save"), .enabled = typed && !facts.busy};
    // A stored key is enough for a test, because test_key_clicked falls back to it when the field
    // is empty.
    card.test = {.id = words.test_id,
                 .label = tr(facts.testing ? "settings.btn.testing" : "settings.btn.test_connection"),
                 .enabled = !facts.busy && (typed || stored),
                 .busy = facts.testing};
    if (words.delete_id != nullptr) {
        card.remove = {
            .id = words.delete_id, .label = tr("settings.btn.delete"), .shown = stored, .enabled = !facts.busy};
    } else {
        card.remove = {.shown = false, .enabled = false};
    }
    std::string idle_hint = tr(stored ? "settings.credentials.idle_configured" : words.empty_hint_key);

    if (kind == KeyCardKind::Doubao) {
        card.region_row = true;
        card.region_label = tr("settings.doubao.region");
        card.region_cn =
            region_button("settings-doubao-region-cn", "settings.doubao.region_cn", facts.region == DoubaoRegion::Cn);
        card.region_overseas = region_button("settings-doubao-region-overseas", "settings.doubao.region_overseas",
                                             facts.region == DoubaoRegion::Overseas);
        card.blurb =
            tr(facts.region == DoubaoRegion::Overseas ? "settings.doubao.blurb_overseas" : "settings.doubao.blurb");
    } else if (kind == KeyCardKind::DeepSeek) {
        card.blurb = tr("settings.deepseek.blurb");
    } else if (kind == KeyCardKind::LlmOpenAi) {
        // With OpenAI as the speech engine this card keeps just its Test button, and `stored`
        // plays no part in enabling it. With another engine, Test needs typed text and a stored
        // key does not enable it.
        if (facts.engine == ProviderKind::OpenAIRealtime) {
            // The speech card manages the key: only a Test of the stored one.
            card.blurb = tr("settings.llm.openai_shared");
            card.field_shown = false;
            card.save.shown = false;
            card.save.enabled = false;
            card.test.enabled = !facts.busy;
            idle_hint = tr("settings.credentials.idle_configured");
        } else {
            card.test.enabled = typed && !facts.busy;
            idle_hint = tr("settings.credentials.idle_empty_llm");
        }
    }
    card.feedback = feedback_line_custom(feedback, idle_hint);
    return card;
}

}  // namespace halvet::settings
