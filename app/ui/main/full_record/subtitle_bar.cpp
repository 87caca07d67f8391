/*
 * Puts the record view's subtitle controls in one row and forwards their clicks to the view
 * controller, without keeping any state of its own. What the priority and text-size buttons say
 * comes back through sync(), so a click shows its result only with the next model. The filter and
 * export texts depend on the language alone and are set in the language callback instead. Export
 * is the one control with a step in between: its button opens a menu, and the chosen entry decides
 * the script format.
 */
#include "app/ui/main/full_record/subtitle_bar.h"

#include "app/core/i18n/i18n.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/menu.h"
#include "app/ui/main/detail/live_control_widgets.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/language_follow.h"

#include <QtWidgets/QHBoxLayout>

namespace halvet::ui {
namespace {

// Each string serves both as the menu entry's id and as the translation key of its text.
constexpr std::string_view kScriptTxt = "list.menu.script_txt";
constexpr std::string_view kScriptSrt = "list.menu.script_srt";

}  // namespace

SubtitleBarRow::SubtitleBarRow(windows::main::RecordViewController& view, QWidget* parent)
    : QWidget(parent), m_view(view) {
    set_element_id(*this, "hv-fr-subtitle-bar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 6, 22, 6);
    row->setSpacing(8);

    // The live view's priority switch: "swap" before the label, "repeat" after it.
    m_priority = new CycleButton(this, "swap");
    set_element_id(*m_priority, "hv-fr-priority");
    connect(m_priority, &QPushButton::clicked, this, [this] { m_view.priority_click(); });
    row->addWidget(m_priority);

    m_font_scale = new CycleButton(this, "type");
    set_element_id(*m_font_scale, "hv-fr-font-scale");
    // The minimum width keeps the filter button from shifting while the cycle moves between labels
    // that fit in 112 px.
    m_font_scale->setMinimumWidth(112);
    connect(m_font_scale, &QPushButton::clicked, this, [this] { m_view.font_scale_click(); });
    row->addWidget(m_font_scale);

    m_filter = new kit::Button(this);
    set_element_id(*m_filter, "hv-fr-filter-toggle");
    connect(m_filter, &QPushButton::clicked, this, [this] { m_view.filter_toggle(); });
    row->addWidget(m_filter);
    row->addStretch(1);

    m_export = new kit::Button(this);
    set_element_id(*m_export, "hv-fr-export-script");
    m_menu = new kit::Menu(m_export);
    on_language_change(this, [this] {
        m_filter->sync({.label = i18n::tr("record.filter_speakers"), .icon = "filter", .variant = kit::Variant::Ghost});
        m_export->sync({.label = i18n::tr("record.export_script"), .icon = "download", .variant = kit::Variant::Ghost});
        m_menu->sync({{.id = std::string(kScriptTxt), .text = i18n::tr(kScriptTxt)},
                      {.id = std::string(kScriptSrt), .text = i18n::tr(kScriptSrt)}});
    });
    connect(m_export, &QPushButton::clicked, this,
            [this] { m_menu->popup(m_export->mapToGlobal(QPoint(0, m_export->height()))); });
    connect(m_menu, &kit::Menu::chosen, this, [this](const QString& id) {
        // Only the SRT id is tested; any other id exports plain text, so a further format needs
        // its own case here.
        m_view.export_script(id.toStdString() == kScriptSrt ? session_io::ScriptFormat::Srt
                                                            : session_io::ScriptFormat::Txt);
    });
    row->addWidget(m_export);
}

void SubtitleBarRow::sync(const record::SubtitleBar& bar) {
    // Without a priority the button is hidden and keeps its last label, which is replaced before
    // it matters again.
    m_priority->setVisible(bar.priority.has_value());
    if (bar.priority) {
        m_priority->set_label(*bar.priority);
    }
    m_font_scale->set_label(bar.font_scale);
    m_filter->setVisible(bar.filter_toggle);
}

}  // namespace halvet::ui
