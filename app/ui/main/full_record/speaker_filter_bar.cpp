/*
 * Keeps a row of speaker chips in step with the record controller's state. Each notification of
 * the window leads to sync(), which computes a fresh model, adds or drops chips at the end to
 * match its length, and then relabels them all. Chips are identified by position, and m_keys,
 * refilled in the same order, translates a position into the speaker group it shows at that
 * moment. Clicks change only the controller or the corrections, not the chips. A rename of a
 * group, once pending in the corrections, makes sync_rename_field() hide that group's chip and put
 * a text field next to it.
 */
#include "app/ui/main/full_record/speaker_filter_bar.h"

#include "app/core/corrections/speaker_corrections.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/windows/main/full_record/filter_bar.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/speaker_rename_field.h"
#include "app/ui/shared/element_id.h"

#include <QtCore/QEvent>
#include <QtCore/QVariant>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace halvet::ui {

namespace {

// The count follows after two spaces: the label "All" with 12 turns becomes "All  12".
std::string chip_label(const std::string& label, std::uint32_t count) {
    return fmt::format("{}  {}", label, count);
}

}  // namespace

SpeakerFilterBar::SpeakerFilterBar(const SpeakerFilterPeers& peers, QWidget* parent) : View(parent), m_peers(peers) {
    set_element_id(*this, "hv-fr-filter");
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(22, 4, 22, 4);
    m_row->setSpacing(6);
    windows::main::FullRecordController& record = peers.record;
    m_all = new kit::Chip(this);
    set_element_id(*m_all, "hv-fr-filter-all");
    // A click on "All" only clears the filter, whatever the click count.
    connect(m_all, &kit::Chip::clicked, this, [&record] { record.set_filter(std::nullopt); });
    m_row->addWidget(m_all);
    m_prev = new kit::IconButton(this);
    set_element_id(*m_prev, "hv-fr-filter-prev");
    m_next = new kit::IconButton(this);
    set_element_id(*m_next, "hv-fr-filter-next");
    connect(m_prev, &QToolButton::clicked, this, [&record] { record.fr_filter_jump(false); });
    connect(m_next, &QToolButton::clicked, this, [&record] { record.fr_filter_jump(true); });
    // The stretch separates the chips from the jump buttons, which stay at the right edge however
    // many chips there are.
    m_row->addStretch(1);
    m_row->addWidget(m_prev);
    m_row->addWidget(m_next);
    // Watching only brings later changes, so the first state is fetched by calling sync()
    // directly.
    watch(&peers.window);
    sync();
}

void SpeakerFilterBar::sync() {
    const SpeakerFilterPeers* peers = m_peers.get();
    if (peers == nullptr) {
        return;
    }
    windows::main::FullRecordController& record = peers->record;
    const windows::main::FullRecordState& s = record.state();
    const record::FilterBarModel model = record::filter_bar_model({.open = s.fr_filter_open,
                                                                   .turns = &s.fr_turns,
                                                                   .speakers = &record.speakers(),
                                                                   .effective_filter = record.fr_effective_filter(),
                                                                   .visible = record.fr_visible_turn_ix(),
                                                                   .cursor_secs = s.fr_position_sec});
    setVisible(model.shown);
    // A hidden bar is not brought up to date; chips and keys stay as last shown until a sync in
    // which the model is shown again.
    if (!model.shown) {
        return;
    }
    m_all->sync({.label = chip_label(i18n::tr("record.filter_all"), model.all_count),
                 .selectable = true,
                 .selected = model.all_selected});
    // Surplus chips go from the end only. The position each remaining chip captured when it was
    // made therefore still equals its index in m_chips.
    while (m_chips.size() > model.chips.size()) {
        delete m_chips.back();
        m_chips.pop_back();
    }
    while (m_chips.size() < model.chips.size()) {
        const std::size_t at = m_chips.size();
        auto* chip = new kit::Chip(this);
        set_element_id(*chip, fmt::format("hv-fr-filter-chip-{}", at));
        // Chips are reused as the groups change: the key is the one shown at the click.
        connect(chip, &kit::Chip::clicked, this, [this, at] {
            const SpeakerFilterPeers* peers = m_peers.get();
            if (peers != nullptr && at < m_keys.size()) {
                peers->record.set_filter(m_keys[at]);
            }
        });
        // The double click is caught on the chip's body, so the body carries the position that
        // eventFilter() needs to find the key.
        chip->body()->setProperty("filter_chip", static_cast<int>(at));
        chip->body()->installEventFilter(this);
        // Labelled before it is laid out, so the row measures it whole.
        chip->sync({.label = chip_label(model.chips[at].label, model.chips[at].count), .selectable = true});
        m_row->insertWidget(static_cast<int>(at) + 1, chip);
        chip->show();
        m_chips.push_back(chip);
    }
    // Rebuilt in model order, so that m_keys[i], labels[i] and m_chips[i] describe the same group.
    m_keys.clear();
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < model.chips.size(); ++i) {
        const record::FilterChip& chip = model.chips[i];
        m_keys.push_back(chip.key);
        labels.push_back(chip.label);
        m_chips[i]->sync({.label = chip_label(chip.label, chip.count), .selectable = true, .selected = chip.selected});
    }
    // Runs after the loop because it looks the renamed group up in the new m_keys and uses the
    // position for both m_chips and labels.
    sync_rename_field(*peers, labels);
    m_prev->setVisible(model.jumps_shown);
    m_next->setVisible(model.jumps_shown);
    m_prev->sync({.icon = "chevron-left", .label = i18n::tr("record.filter_prev"), .enabled = model.prev_enabled});
    m_next->sync({.icon = "chevron-right", .label = i18n::tr("record.filter_next"), .enabled = model.next_enabled});
}

// Reconciles the field with the pending rename: it first finds the chip concerned, then removes,
// keeps or replaces the field. The position is looked up anew on each sync, since the groups may
// have moved.
void SpeakerFilterBar::sync_rename_field(const SpeakerFilterPeers& peers, const std::vector<std::string>& labels) {
    const PendingSpeakerRename& rename = peers.edits.corrections.rename();
    std::optional<std::size_t> at;
    // A rename with an anchor does not belong to this bar and counts as none here; the double
    // click below starts one without an anchor.
    if (rename.target && !rename.anchor.anchored) {
        auto found = std::ranges::find(m_keys, *rename.target);
        if (found != m_keys.end()) {
            at = static_cast<std::size_t>(found - m_keys.begin());
        }
    }
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        // An empty optional is unequal to every index, so without a rename all chips are shown;
        // with one, only the chip at that position is hidden.
        m_chips[i]->setVisible(i != at);
    }
    if (!at) {
        if (m_field) {
            m_field->hide();
            // Deletion waits for the event loop, since this sync may have been set off by the
            // field's own input handling. Until then m_field is still set; the QPointer clears
            // itself once the widget is destroyed.
            m_field->deleteLater();
        }
        // Clearing the key keeps a field that is only waiting for deletion from being taken for a
        // live one if the same group is renamed again at once.
        m_field_key.clear();
        return;
    }
    // The field already renames this group, so it is left alone; replacing it on every
    // notification would lose the typed text and the focus.
    if (m_field && m_field_key == m_keys[*at]) {
        return;
    }
    if (m_field) {
        m_field->hide();
        m_field->deleteLater();
    }
    auto* field = new SpeakerRenameField(this, peers.edits);
    set_element_id(*field, "hv-fr-filter-rename");
    QColor border = packed_colour(peers.live.config().peer_accent);
    border.setAlphaF(0.6);
    field->set_frame(static_cast<int>(std::lround(record::rename_field_width(labels[*at]))), 21, border);
    // Placed directly after its chip, which is hidden and takes no room, so the field appears
    // where the chip was.
    m_row->insertWidget(m_row->indexOf(m_chips[*at]) + 1, field);
    field->show();
    m_field = field;
    m_field_key = m_keys[*at];
}

bool SpeakerFilterBar::eventFilter(QObject* watched, QEvent* event) {
    const SpeakerFilterPeers* peers = m_peers.get();
    if (event->type() == QEvent::MouseButtonDblClick && peers != nullptr &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const QVariant at = watched->property("filter_chip");
        if (at.isValid() && static_cast<std::size_t>(at.toInt()) < m_keys.size()) {
            // Copied, because set_filter() may notify and make sync() refill m_keys while the key
            // is still needed for the rename.
            const std::string key = m_keys[static_cast<std::size_t>(at.toInt())];
            peers->record.set_filter(key);
            peers->edits.corrections.begin_speaker_rename_scoped(key, false, {});
            return true;
        }
    }
    return View::eventFilter(watched, event);
}

}  // namespace halvet::ui
