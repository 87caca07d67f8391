/*
 * Draws the guided tour's card: a header, the step's title and body, a section that differs from
 * step to step, a hint and a footer. The constructor builds the lasting widgets with empty texts,
 * and sync() fills them from the tour's state and preferences, so nothing useful shows before its
 * first run. sync() also throws away the step's section and has one of the free functions build a
 * new one when the TourSection value changed. Clicks travel the other way, as calls on the
 * TourController. Typed keys live in KeyInput objects shared with the tour's state, so they
 * outlast a rebuilt section.
 */
#include "app/ui/tour/tour_card.h"

#include "app/core/i18n/i18n.h"
#include "app/core/i18n/lang_glyph.h"
#include "app/core/i18n/ui_locale.h"
#include "app/core/shell/preferences.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/tour/tour_rules.h"
#include "app/core/windows/main_window_platform.h"
#include "app/core/windows/readability.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/flow_layout.h"
#include "app/ui/kit/popover_shadow.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <functional>
#include <utility>

namespace halvet::ui {

namespace {

using halvet::tour::ApiKeyForm;
using halvet::tour::ButtonLook;
using halvet::tour::DemoImportStatus;
using halvet::tour::KeyStatus;
using halvet::tour::TourController;
using halvet::tour::TourSection;
using halvet::tour::TourState;
using halvet::tour::TourStep;
using kit::qs;

// Set as a fixed width, so the card's adjustSize() calls can change its height only, and the
// wrapped texts have a known width to break at.
constexpr int kTourCardWidth = 330;

// Theme roles with the fallbacks themes without them get.
kit::Ink tour_success_ink() {
    return kit::Ink{"base.green", "success", "foreground"};
}
kit::Ink tour_warning_ink() {
    return kit::Ink{"base.yellow", "warning", "foreground"};
}
kit::Ink tour_danger_ink() {
    return kit::Ink{"base.red", "danger.background", "foreground"};
}
kit::Ink tour_primary_ink() {
    return kit::Ink{"primary.background", "foreground"};
}

QLabel* tour_text(QWidget* parent, const std::string& text, double px, int weight, kit::Ink ink, bool wrap = true) {
    auto* label = new QLabel(qs(text), parent);
    QFont font = label->font();
    font.setPixelSize(static_cast<int>(px + 0.5));
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    label->setWordWrap(wrap);
    kit::set_text_ink(*label, std::move(ink));
    return label;
}

// Runs `act` on the tour while it exists.
std::function<void()> on_tour(QPointer<TourController> tour, std::function<void(TourController&)> act) {
    // The QPointer is captured by value and turns null when the controller is destroyed, so a
    // click that comes later does nothing instead of reaching a dead object.
    return [tour, act = std::move(act)] {
        if (tour) {
            act(*tour);
        }
    };
}

// A look other than Primary is drawn as Secondary. The label given here is only the first one: the
// card's footer buttons start with an empty label and get theirs in TourCard::sync().
kit::Button* tour_button(QWidget* parent, const std::string& id, const std::string& label, ButtonLook look,
                         std::function<void()> click) {
    auto* button = new kit::Button(parent);
    set_element_id(*button, id);
    button->sync(
        {.label = label, .variant = look == ButtonLook::Primary ? kit::Variant::Primary : kit::Variant::Secondary});
    button->setCursor(Qt::PointingHandCursor);
    // The button is also the context of the connection, so the handler and whatever it captured go
    // away with the button when its section is rebuilt.
    QObject::connect(button, &QPushButton::clicked, button, std::move(click));
    return button;
}

// A selectable pill (language and region chips) with an indexed element id.
kit::Chip* tour_chip(QWidget* parent, std::string_view id, std::size_t index, const std::string& label, bool selected,
                     std::function<void()> click) {
    // The index is joined to the id, so the third chip of "hv-tour-my-lang" becomes
    // "hv-tour-my-lang-2". `selected` is fixed at creation; another choice shows once the section
    // is built again.
    auto* chip = new kit::Chip(parent);
    set_element_id(*chip, fmt::format("{}-{}", id, index));
    chip->sync({.label = label, .selectable = true, .selected = selected});
    // Tall enough for the kit's pill radius with Latin text too.
    chip->setMinimumHeight(26);
    chip->setCursor(Qt::PointingHandCursor);
    QObject::connect(chip, &kit::Chip::clicked, chip, std::move(click));
    return chip;
}

// Chips in rows that wrap.
QWidget* tour_chip_rows(QWidget* parent) {
    auto* rows = new QWidget(parent);
    // The layout is owned by `rows`, which it lays out.
    (void)new kit::FlowLayout(rows, 6);
    return rows;
}

// Callers cast the returned widget's layout to QHBoxLayout with an unchecked static_cast to add
// stretches, so the layout made here has to stay a QHBoxLayout.
QWidget* tour_row(QWidget* parent, int gap) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    return row;
}

// A clickable option card: name, badge, spacer, trailing text.
class TourOptionCard : public QFrame {
public:
    // `selected` is captured by value, so a card never changes its look of selection; a new choice
    // needs a new card. The id has to be set before the style sheet is made, since the sheet's
    // selector is built from objectName().
    TourOptionCard(QWidget* parent, std::string_view id, std::size_t index, bool selected, std::function<void()> click)
        : QFrame(parent), m_click(std::move(click)) {
        set_element_id(*this, fmt::format("{}-{}", id, index));
        setAttribute(Qt::WA_StyledBackground);
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(11, 8, 11, 8);
        layout->setSpacing(8);
        // The selector names this one object because QLabel derives from QFrame: a plain "QFrame"
        // rule would draw the border and fill around the texts inside the card too. The fill
        // multiplies the theme's own alpha, so an opaque role ends at 0.1 when selected and 0.35
        // otherwise, and a translucent role ends fainter still.
        kit::set_themed_sheet(*this, [this, selected] {
            const QColor border = selected ? kit::role("primary.background") : kit::role("border");
            QColor fill = selected ? kit::role("primary.background") : kit::role("secondary.background");
            fill.setAlphaF(fill.alphaF() * (selected ? 0.1 : 0.35));
            return QString("QFrame#%1 { border: 1px solid %2; border-radius: 9px; background: %3; }")
                .arg(objectName(), kit::rgba_css(border), kit::rgba_css(fill));
        });
    }
    // Relies on the constructor having installed a QHBoxLayout; the cast isn't checked.
    QHBoxLayout* row() const { return static_cast<QHBoxLayout*>(layout()); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QFrame::mouseReleaseEvent(event);
        // The handler may lead to sync() and a rebuilt section. clear_section() then only hides
        // this card and queues its deletion, so the object still exists when m_click returns. An
        // empty function leaves the card without an action.
        if (m_click) {
            m_click();
        }
    }

private:
    std::function<void()> m_click;
};

// A green line with a check icon.
QWidget* tour_success_line(QWidget* parent, const std::string& text) {
    QWidget* row = tour_row(parent, 6);
    auto* icon = new QLabel(row);
    icon->setPixmap(icons::ic("check", 13, tour_success_ink().colour()).pixmap(13, 13));
    icon->setAlignment(Qt::AlignTop);
    icon->setContentsMargins(0, 2, 0, 0);
    row->layout()->addWidget(icon);
    QLabel* label = tour_text(row, text, 12.5, 600, tour_success_ink());
    row->layout()->addWidget(label);
    // Item 1 is the label, after the icon at 0. Giving it the stretch lets a long text use the
    // rest of the row and wrap there, while the icon keeps its 13 pixels.
    static_cast<QHBoxLayout*>(row->layout())->setStretch(1, 1);
    return row;
}

// The strokes of Chinese glyphs at 11 px seldom cover a whole pixel, so a muted ink that reads on paper comes out
// fainter: the section titles darken it (lighten it on a dark card), hue kept, to the enhanced ratio.
constexpr double kSectionTitleContrast = 7.0;

// Contrast can only be measured against the colour really seen, so the popover's role, which may
// be translucent, is first laid over the window background. The muted ink is then moved as far as
// needed to reach kSectionTitleContrast on that result.
QColor section_title_colour() {
    const QColor ink = kit::muted_ink().colour();
    const QColor card = kit::over(kit::role({"popover.background", "background"}), kit::role("background"));
    const windows::readability::Rgb out = windows::readability::legible_on(
        {ink.red(), ink.green(), ink.blue()}, {card.red(), card.green(), card.blue()}, kSectionTitleContrast);
    return {out.r, out.g, out.b};
}

// A section's small title ("I speak", a field's name).
QLabel* tour_section_title(QWidget* parent, const std::string& text) {
    QLabel* label = tour_text(parent, text, 11, 600, kit::muted_ink());
    // Handed over as a function, so the colour is worked out from the theme's roles at the time
    // the sheet is made rather than stored with the label.
    kit::set_themed_sheet(*label, [] { return kit::color_css(section_title_colour()); });
    return label;
}

// Takes a translation key, unlike tour_section_title(), which expects text that is already
// translated.
QLabel* tour_field_label(QWidget* parent, std::string_view key) {
    QLabel* label = tour_section_title(parent, i18n::tr(key));
    label->setContentsMargins(0, 2, 0, 0);
    return label;
}

// ---- The five sections

void tour_welcome_sections(QVBoxLayout& into, QWidget* parent, QPointer<TourController> tour,
                           const TourSection& section) {
    // Replaces the spacing of 8 that clear_section() puts back before each build. A builder that
    // sets no spacing gets that 8, whatever the section before it used.
    into.setSpacing(7);
    into.addWidget(tour_section_title(parent, i18n::tr("tour.welcome.my_lang")));
    QWidget* mine = tour_chip_rows(parent);
    for (std::size_t i = 0; i < i18n::kUiLocaleCodes.size(); ++i) {
        // The code is copied into a string that the click handler captures by value, as the
        // handler runs long after this loop ended. The chip shows the language's own name, or the
        // bare code when there is none.
        const std::string code(i18n::kUiLocaleCodes[i]);
        const std::string label(i18n::endonym_for_code(code).value_or(code));
        mine->layout()->addWidget(tour_chip(mine, "hv-tour-my-lang", i, label, section.my_language == code,
                                            on_tour(tour, [code](TourController& t) { t.pick_my_language(code); })));
    }
    into.addWidget(mine);
    into.addSpacing(4);
    into.addWidget(tour_section_title(parent, i18n::tr("tour.welcome.peer_lang")));
    QWidget* theirs = tour_chip_rows(parent);
    for (std::size_t i = 0; i < i18n::TARGETS.size(); ++i) {
        const std::string code(i18n::TARGETS[i].code);
        // Without a name in the language itself, the label from the TARGETS table is shown, where
        // the loop above falls back to the code.
        const std::string label(i18n::endonym_for_code(code).value_or(std::string(i18n::TARGETS[i].label)));
        theirs->layout()->addWidget(
            tour_chip(theirs, "hv-tour-peer-lang", i, label, section.peer_language == code,
                      on_tour(tour, [code](TourController& t) { t.pick_peer_language(code); })));
    }
    into.addWidget(theirs);
    // Only a stopped import adds these lines: the reason, which is a timeout unless demo_failed is
    // set, and a button that lets the user go on without the sample. In other states the section
    // ends with the chips.
    if (section.demo == DemoImportStatus::Kind::Stopped) {
        const char* key = section.demo_failed ? "tour.welcome.failed" : "tour.welcome.timeout";
        into.addWidget(tour_text(parent, i18n::tr(key), 11.5, 400, tour_danger_ink()));
        QWidget* row = tour_row(parent, 0);
        row->layout()->addWidget(tour_button(row, "hv-tour-continue-without-demo",
                                             i18n::tr("tour.welcome.continue_without_demo"), ButtonLook::Neutral,
                                             on_tour(tour, [](TourController& t) { t.continue_without_sample(); })));
        // The trailing stretch takes the spare width, so the button keeps its natural size at the
        // left instead of filling the row.
        static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
        into.addWidget(row);
    }
}

void tour_service_mode_section(QVBoxLayout& into, QWidget* parent, QPointer<TourController> tour,
                               const TourSection& section) {
    const bool cloud = section.cloud;
    // The order here fixes both the order on screen and the element ids: the cloud card is
    // "hv-tour-access-mode-0" and the direct one "hv-tour-access-mode-1".
    const std::pair<ModelAccessMode, const char*> modes[] = {
        {ModelAccessMode::SorviCloud, "tour.sorvi_login.mode_cloud"},
        {ModelAccessMode::Direct, "tour.sorvi_login.mode_byo"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const ModelAccessMode mode = modes[i].first;
        // Comparing the two truth values selects exactly one card. With `cloud` false, card 0
        // gives true == false and stays plain, while card 1 gives false == false and is selected.
        auto* card =
            new TourOptionCard(parent, "hv-tour-access-mode", i, (mode == ModelAccessMode::SorviCloud) == cloud,
                               on_tour(tour, [mode](TourController& t) { t.set_access_mode(mode); }));
        card->row()->addWidget(tour_text(card, i18n::tr(modes[i].second), 12.5, 600, kit::foreground_ink(), false));
        card->row()->addStretch(1);
        into.addWidget(card);
    }
    into.addWidget(tour_text(parent,
                             i18n::tr(cloud ? "tour.sorvi_login.mode_cloud_hint" : "tour.sorvi_login.mode_byo_hint"),
                             10.5, 400, kit::muted_ink()));
    // Signing in concerns the cloud mode alone, so in direct mode the section ends at the hint,
    // and a notice that is still set isn't shown either.
    if (!cloud) {
        return;
    }
    if (section.signed_in) {
        into.addWidget(tour_text(parent, i18n::tr("tour.welcome.sorvi_signed_in"), 12, 400, tour_success_ink()));
    } else {
        into.addWidget(tour_text(parent, i18n::tr("tour.sorvi_login.status"), 12, 400, kit::muted_ink()));
        QWidget* row = tour_row(parent, 0);
        // While signing in is under way, the same button stays in place under the same id; only
        // its label and look change.
        row->layout()->addWidget(
            tour_button(row, "hv-tour-sorvi-login",
                        i18n::tr(section.signing_in ? "tour.welcome.sorvi_signing_in" : "tour.welcome.sorvi_login"),
                        section.signing_in ? ButtonLook::Neutral : ButtonLook::Primary,
                        on_tour(tour, [](TourController& t) { t.tour_sorvi_login(); })));
        static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
        into.addWidget(row);
    }
    if (section.notice) {
        into.addWidget(tour_text(parent, *section.notice, 10.5, 400, tour_danger_ink()));
    }
}

// The switch has no default, so a compiler with switch warnings can point out a tone added later.
// Muted leaves the switch and takes the ink returned below it.
kit::Ink tour_latency_ink(halvet::tour::LatencyTone tone) {
    switch (tone) {
        case halvet::tour::LatencyTone::Success:
            return tour_success_ink();
        case halvet::tour::LatencyTone::Warning:
            return tour_warning_ink();
        case halvet::tour::LatencyTone::Danger:
            return tour_danger_ink();
        case halvet::tour::LatencyTone::Muted:
            break;
    }
    return kit::muted_ink();
}

void tour_engine_section(QVBoxLayout& into, QWidget* parent, QPointer<TourController> tour,
                         const TourSection& section) {
    into.setSpacing(6);
    // May be empty. An empty optional compares unequal to both engines in the loop, so no card
    // then gets the "recommended" badge.
    const std::optional<ProviderKind> best = halvet::tour::recommended_engine(section.latencies);
    const std::pair<ProviderKind, const char*> engines[] = {{ProviderKind::OpenAIRealtime, "OpenAI"},
                                                            {ProviderKind::DoubaoAst, "豆包"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const ProviderKind engine = engines[i].first;
        auto* card = new TourOptionCard(parent, "hv-tour-engine", i, section.engine == engine,
                                        on_tour(tour, [engine](TourController& t) { t.set_engine(engine); }));
        card->row()->addWidget(tour_text(card, engines[i].second, 12.5, 600, kit::foreground_ink(), false));
        if (best == engine) {
            auto* badge = new kit::Badge(card);
            badge->sync({.text = i18n::tr("tour.engine.recommended")});
            kit::set_themed_sheet(*badge, [] {
                QColor fill = tour_success_ink().colour();
                fill.setAlphaF(fill.alphaF() * 0.15);
                return QString(
                           "QLabel { color: %1; background: %2; border-radius: 5px; padding: 1px 6px; "
                           "font-size: 10.5px; }")
                    .arg(kit::rgba_css(tour_success_ink().colour()), kit::rgba_css(fill));
            });
            card->row()->addWidget(badge);
        }
        // Items show in the order they are added, so this stretch keeps the name and badge at the
        // left and pushes the latency text to the right edge.
        card->row()->addStretch(1);
        const halvet::tour::LatencyText latency = halvet::tour::latency_text(section.latencies, engine);
        card->row()->addWidget(tour_text(card, latency.text, 11.5, 600, tour_latency_ink(latency.tone), false));
        into.addWidget(card);
    }
}

// One row serves the key forms that have inputs. It says which state the last save is in: a
// changed label and neutral look while testing, a green text once saved, or the status's own
// message after a failure. Other states show the button alone. The button passes no key along,
// because the fields have already written their text into the shared KeyInput objects.
void tour_key_save_row(QVBoxLayout& into, QWidget* parent, QPointer<TourController> tour, const KeyStatus& status) {
    QWidget* row = tour_row(parent, 10);
    const bool testing = status.kind == KeyStatus::Kind::Testing;
    row->layout()->addWidget(tour_button(row, "hv-tour-save-key",
                                         i18n::tr(testing ? "tour.api_key.testing" : "tour.api_key.save"),
                                         testing ? ButtonLook::Neutral : ButtonLook::Primary,
                                         on_tour(tour, [](TourController& t) { t.tour_save_api_key(); })));
    if (status.kind == KeyStatus::Kind::Saved) {
        row->layout()->addWidget(tour_text(row, i18n::tr("tour.api_key.saved"), 12, 600, tour_success_ink()));
    } else if (status.kind == KeyStatus::Kind::Failed) {
        row->layout()->addWidget(tour_text(row, status.message, 11.5, 400, tour_danger_ink()));
    }
    static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
    into.addWidget(row);
}

void tour_key_input_row(QVBoxLayout& into, QWidget* parent, TourController& tour,
                        const std::shared_ptr<halvet::tour::KeyInput>& input) {
    // Without an input object in the tour's state there is nothing to bind a field to, so the row
    // is left out; a field label the caller added above it stays.
    if (input) {
        // Names before "::" are looked up among namespaces and types, so the parameter `tour`
        // doesn't hide the namespace. The search finds halvet::ui::tour first, which is why names
        // from the core's namespace are written in full as halvet::tour in this code.
        into.addWidget(tour::new_masked_key_input(input, tour, parent));
    }
}

// The key inputs come from the tour's state: `section` names which set of them the fields bind to.
void tour_api_key_section(QVBoxLayout& into, QWidget* parent, TourController& controller, const TourState& state,
                          const TourSection& section) {
    // Both forms are needed: the click handlers keep this QPointer, since they may run after the
    // controller is gone, while the input rows take the reference and make a guarded pointer of
    // their own.
    QPointer<TourController> tour(&controller);
    switch (halvet::tour::api_key_form(section.engine, section.keys)) {
        case ApiKeyForm::DoubaoEntry: {
            into.addWidget(tour_field_label(parent, "tour.api_key.doubao_region_label"));
            QWidget* regions = tour_row(parent, 6);
            const std::pair<DoubaoRegion, const char*> choices[] = {
                {DoubaoRegion::Cn, "tour.api_key.region_cn"}, {DoubaoRegion::Overseas, "tour.api_key.region_overseas"}};
            for (std::size_t i = 0; i < 2; ++i) {
                const DoubaoRegion region = choices[i].first;
                regions->layout()->addWidget(tour_chip(
                    regions, "hv-tour-doubao-region", i, i18n::tr(choices[i].second), section.region == region,
                    on_tour(tour, [region](TourController& t) { t.set_region(region); })));
            }
            static_cast<QHBoxLayout*>(regions->layout())->addStretch(1);
            into.addWidget(regions);
            tour_key_input_row(into, parent, controller, state.doubao_key_input);
            into.addWidget(tour_field_label(parent, "tour.api_key.deepseek_label"));
            tour_key_input_row(into, parent, controller, state.deepseek_key_input);
            into.addWidget(tour_text(parent, i18n::tr("tour.api_key.deepseek_hint"), 10.5, 400, kit::muted_ink()));
            // One save button covers both fields above it; tour_save_api_key() takes no argument
            // saying which key was typed.
            tour_key_save_row(into, parent, tour, section.key_status);
            break;
        }
        case ApiKeyForm::OpenAiEntry:
            tour_key_input_row(into, parent, controller, state.openai_key_input);
            tour_key_save_row(into, parent, tour, section.key_status);
            break;
        case ApiKeyForm::Configured:
            into.addWidget(tour_success_line(parent, i18n::tr("tour.api_key.manual_ok")));
            break;
        // The engine's key is in place but the DeepSeek one isn't, so the success line is followed
        // by a warning and a field for the missing key only.
        case ApiKeyForm::ConfiguredNeedsDeepSeek:
            into.addWidget(tour_success_line(parent, i18n::tr("tour.api_key.manual_ok")));
            into.addWidget(tour_text(parent, i18n::tr("tour.api_key.llm_missing_hint"), 11.5, 400, tour_warning_ink()));
            into.addWidget(tour_field_label(parent, "tour.api_key.deepseek_label"));
            tour_key_input_row(into, parent, controller, state.deepseek_key_input);
            tour_key_save_row(into, parent, tour, section.key_status);
            break;
    }
}

void tour_virtual_mic_section(QVBoxLayout& into, QWidget* parent, QPointer<TourController> tour,
                              const TourSection& section) {
    // A microphone that is present ends the section here, so an error left from an earlier install
    // attempt isn't shown beside the success line.
    if (section.mic_present) {
        into.addWidget(tour_success_line(parent, i18n::tr("tour.virtual_mic.installed")));
        return;
    }
    QWidget* row = tour_row(parent, 0);
    row->layout()->addWidget(
        tour_button(row, "hv-tour-install-bh",
                    i18n::tr(section.installing_mic ? "tour.virtual_mic.installing" : "tour.virtual_mic.install"),
                    section.installing_mic ? ButtonLook::Neutral : ButtonLook::Primary,
                    on_tour(tour, [](TourController& t) { t.tour_install_blackhole(); })));
    static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
    into.addWidget(row);
    if (section.mic_error) {
        into.addWidget(tour_text(parent, *section.mic_error, 11.5, 400, tour_danger_ink()));
    }
}

}  // namespace

// ---- Dots

TourDots::TourDots(QWidget* parent) : QWidget(parent) {
    set_element_id(*this, "hv-tour-dots");
}

void TourDots::sync(std::vector<bool> dots) {
    // TourCard::sync() passes the dots on each run, so an unchanged list is dropped here to spare
    // a new layout and a repaint. A changed one needs both calls: its length alters the size hint,
    // and a moved current dot alters the picture even when the total width stays the same.
    if (dots != m_dots) {
        m_dots = std::move(dots);
        updateGeometry();
        update();
    }
}

// Each dot adds its width and a gap of 4, and the gap after the last one is taken off again. For a
// current dot and two others that is 18 + 9 + 9 - 4 = 32. With no dots the sum would be -4, which
// the max turns into 0. paintEvent() uses the same 14, 5 and 4, so change them together.
QSize TourDots::sizeHint() const {
    int width = 0;
    for (bool current : m_dots) {
        width += (current ? 14 : 5) + 4;
    }
    return {std::max(width - 4, 0), 5};
}

void TourDots::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    int x = 0;
    // Centres the 5 pixel marks when the row is taller than they are: a height of 11 gives y = 3.
    // A radius of half the mark's height makes the narrow ones circles and the wide one a pill.
    const int y = (height() - 5) / 2;
    for (bool current : m_dots) {
        const int w = current ? 14 : 5;
        // A mark, not text: faded as it is.
        painter.setBrush(current ? kit::role("primary.background")
                                 : kit::Ink({"muted.foreground", "foreground"}, 0.4).colour());
        painter.drawRoundedRect(QRectF(x, y, w, 5), 2.5, 2.5);
        x += w + 4;
    }
}

// ---- Card

TourCard::TourCard(halvet::tour::TourController& tour, std::function<void(std::uint8_t page)> open_settings_at,
                   QWidget* parent)
    : QFrame(parent), m_tour(&tour), m_open_settings_at(std::move(open_settings_at)) {
    // The widgets made here last as long as the card. Texts start empty and the section has no
    // content, so sync() has to run before the card is shown.
    set_element_id(*this, "hv-tour-card");
    setFixedWidth(kTourCardWidth);
    setAttribute(Qt::WA_StyledBackground);
    kit::set_themed_sheet(*this, [] {
        // The id in the selector has to match the one set above, or the card loses its background.
        // It also keeps the border off the labels inside, which are QFrames too.
        return QString("QFrame#hv-tour-card { background: %1; border: 1px solid %2; border-radius: 14px; }")
            .arg(kit::rgba_css(kit::role({"popover.background", "background"})), kit::rgba_css(kit::role("border")));
    });
    kit::apply_popover_shadow(*this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    QWidget* header = tour_row(this, 8);
    m_progress = tour_text(header, "", 11, 400, kit::muted_ink(), false);
    header->layout()->addWidget(m_progress);
    static_cast<QHBoxLayout*>(header->layout())->addStretch(1);
    m_skip = new kit::Button(header);
    set_element_id(*m_skip, "hv-tour-skip");
    m_skip->setCursor(Qt::PointingHandCursor);
    connect(m_skip, &QPushButton::clicked, this, on_tour(m_tour, [](TourController& t) { t.finish_tour(); }));
    header->layout()->addWidget(m_skip);
    column->addWidget(header);

    m_title = tour_text(this, "", 14.5, 600, kit::foreground_ink());
    set_element_id(*m_title, "hv-tour-title");
    column->addWidget(m_title);
    m_body = tour_text(this, "", 12.5, 400, kit::foreground_ink());
    column->addWidget(m_body);
    m_section = new QWidget(this);
    set_element_id(*m_section, "hv-tour-section");
    // Kept as a member because sync() fills this layout and clear_section() empties it, while the
    // section widget itself stays in the column.
    m_section_layout = new QVBoxLayout(m_section);
    m_section_layout->setContentsMargins(0, 2, 0, 0);
    column->addWidget(m_section);
    m_hint = tour_text(this, "", 12, 400, tour_primary_ink());
    set_element_id(*m_hint, "hv-tour-try-hint");
    column->addWidget(m_hint);

    QWidget* footer = tour_row(this, 8);
    m_dots = new TourDots(footer);
    footer->layout()->addWidget(m_dots);
    static_cast<QHBoxLayout*>(footer->layout())->addStretch(1);
    m_settings = tour_button(footer, "hv-tour-settings", "", ButtonLook::Neutral, [this] {
        if (m_tour) {
            // Settings is opened before the tour is finished. The function is called without a
            // check for being empty, and an empty std::function throws, so the constructor has to
            // be given a real one.
            m_open_settings_at(halvet::tour::kModelSettingsPage);
            m_tour->finish_tour();
        }
    });
    footer->layout()->addWidget(m_settings);
    m_next = tour_button(footer, "hv-tour-next", "", ButtonLook::Primary,
                         on_tour(m_tour, [](TourController& t) { t.tour_next(); }));
    footer->layout()->addWidget(m_next);
    column->addWidget(footer);
}

void TourCard::sync() {
    // Without a tour or its state, the card is left as it was last drawn rather than cleared.
    if (!m_tour || m_tour->state() == nullptr) {
        return;
    }
    TourController& tour = *m_tour;
    const TourState& state = *tour.state();
    // A copy, with default preferences standing in when the tour has none, so the code below needs
    // no further null checks.
    const AppPreferences prefs = tour.prefs() != nullptr ? *tour.prefs() : AppPreferences{};
    const bool cloud = prefs.model_access_mode == ModelAccessMode::SorviCloud;
    const TourStep step = state.step;
    // The step's key is part of the translation keys: a key of "engine" takes its title from
    // "tour.engine.title" and its body from "tour.engine.body". A new step needs both texts.
    const std::string key(step.key());

    m_progress->setText(qs(halvet::tour::progress_text(step, cloud)));
    m_skip->sync({.label = i18n::tr("tour.skip"), .variant = kit::Variant::Ghost});
    m_title->setText(qs(i18n::tr(fmt::format("tour.{}.title", key))));
    m_body->setText(qs(i18n::tr(fmt::format("tour.{}.body", key))));

    // Built again only when what it shows changed, so a key input keeps its focus while the user types.
    const TourSection section = tour.section();
    // The step is looked at only inside this branch, so TourSection values have to differ between
    // steps that show different sections; if two were equal, the former step's widgets would stay.
    if (section != m_built) {
        clear_section();
        m_built = section;
        switch (step.value()) {
            case TourStep::Welcome:
                tour_welcome_sections(*m_section_layout, m_section, m_tour, section);
                break;
            case TourStep::SorviLogin:
                tour_service_mode_section(*m_section_layout, m_section, m_tour, section);
                break;
            case TourStep::Engine:
                tour_engine_section(*m_section_layout, m_section, m_tour, section);
                break;
            case TourStep::ApiKey:
                tour_api_key_section(*m_section_layout, m_section, tour, state, section);
                break;
            case TourStep::VirtualMic:
                tour_virtual_mic_section(*m_section_layout, m_section, m_tour, section);
                break;
            default:
                break;
        }
        // A child added to a shown card shows only on a later turn of the event loop, and a hidden child takes no
        // room: shown now, the card's size below counts the whole section instead of squashing it.
        for (int i = 0; i < m_section_layout->count(); ++i) {
            if (QWidget* built = m_section_layout->itemAt(i)->widget()) {
                built->show();
            }
        }
    }
    // Steps without a case above leave the layout empty. Hiding the section then also removes the
    // column spacing that an empty but visible widget would still take.
    m_section->setVisible(m_section_layout->count() > 0);

    m_hint->setText(qs(i18n::tr("tour.try_hint")));
    m_hint->setVisible(halvet::tour::shows_try_hint(step));
    m_dots->sync(halvet::tour::dots(step, cloud));
    m_settings->setVisible(step == TourStep::Settings);
    m_settings->sync({.label = i18n::tr("tour.open_settings"), .variant = kit::Variant::Secondary});
    // The rules for the main button live in primary_button(), which gets the facts it decides on
    // and returns nothing when the step should have no such button; m_next is then hidden and
    // keeps its last label.
    const std::optional<halvet::tour::CardButton> primary = halvet::tour::primary_button({
        .step = step,
        .demo = state.demo_import.kind,
        .cloud = cloud,
        .signed_in = section.signed_in,
        .engine_key_configured = halvet::tour::engine_key_configured(prefs.provider, section.keys),
        .key_status = state.key_status.kind,
    });
    m_next->setVisible(primary.has_value());
    if (primary) {
        // The busy mark is limited to the welcome step while the sample is being prepared; on
        // later steps an import that is still preparing doesn't mark the button.
        m_next->sync(
            {.label = i18n::tr(primary->label_key),
             .variant = primary->look == ButtonLook::Primary ? kit::Variant::Primary : kit::Variant::Secondary,
             .busy = step == TourStep::Welcome && state.demo_import.kind == DemoImportStatus::Kind::Preparing});
    }
    // Runs last, since the texts and the hidden or shown parts above decide the height. It emits
    // no resized_itself(); that signal comes from event() alone.
    adjustSize();
}

// The section's widgets settle their sizes only once polished and shown, after the card was sized: the card follows
// its layout's later requests instead of squeezing them into the size it had.
bool TourCard::event(QEvent* event) {
    const bool handled = QFrame::event(event);
    if (event->type() == QEvent::LayoutRequest) {
        const QSize before = size();
        adjustSize();
        // Comparing sizes keeps the signal for real changes. A layout request that adjustSize()
        // answers with the same size stays silent, so a listener that moves the card isn't called
        // for nothing.
        if (size() != before) {
            emit resized_itself();
        }
    }
    return handled;
}

void TourCard::clear_section() {
    // takeAt() hands the item over, so it is deleted here, but the item doesn't own its widget,
    // which is a child of m_section and needs its own removal. Hiding it at once keeps old widgets
    // from showing among the new ones until the event loop deletes them. Deletion is deferred
    // because the click that led here may come from one of these widgets. Plain spacing items have
    // no widget.
    while (QLayoutItem* item = m_section_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // Undoes the tighter spacing that the welcome and engine sections set, so the next section
    // starts from the same value whichever came before.
    m_section_layout->setSpacing(8);
}

namespace tour {

// `input` must not be null, as it is read at once; tour_key_input_row() checks that first. The
// field starts with the text already typed, so a rebuilt section doesn't lose it. The parent owns
// the returned field.
kit::TextInput* new_masked_key_input(std::shared_ptr<halvet::tour::KeyInput> input, halvet::tour::TourController& tour,
                                     QWidget* parent) {
    auto* field = new kit::TextInput(kit::TextInput::Lines::Single, parent);
    field->sync({.text = input->text, .placeholder = input->placeholder, .label = input->placeholder});
    field->line()->setEchoMode(QLineEdit::Password);
    // The handler holds a share of the KeyInput, so the object lives at least as long as the
    // field. Each edit is written back at once, which lets a save read the current text without
    // asking the widget. Password mode masks only what is drawn; the stored text is the key as
    // typed.
    QObject::connect(field, &kit::TextInput::edited, field,
                     [input](const QString& text) { input->text = text.toStdString(); });
    // Submitting the field does the same as pressing the save button. The guarded pointer covers a
    // field that is still around after its controller was destroyed.
    QObject::connect(field, &kit::TextInput::submitted, field, [tour = QPointer<halvet::tour::TourController>(&tour)] {
        if (tour) {
            tour->tour_save_api_key();
        }
    });
    return field;
}

}  // namespace tour

}  // namespace halvet::ui
