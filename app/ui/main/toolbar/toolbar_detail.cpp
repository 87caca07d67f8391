/*
 * Lays out the toolbar row and shows the parts that the toolbar controller's layout asks for.
 * `sync()` compares that layout with the one last drawn, switches the parts only when it differs,
 * then lets those in use refresh themselves; `animate()` moves just the recording controls between
 * syncs. Clicks go to the controller and come back as new state, so the row never decides by
 * itself what is open or shown. The recording controls and the warnings popover start as null and
 * are built on first use, which every access has to allow for.
 */
#include "app/ui/main/toolbar/toolbar_detail.h"

#include "app/core/live/live_session_controller.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/core/windows/main/warnings.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/popover.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/toolbar/new_meeting_menu.h"
#include "app/ui/main/toolbar/recording_controls.h"
#include "app/ui/main/toolbar/search_box.h"
#include "app/ui/main/warn_popover.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"
#include "app/ui/tour/tour_target_recorder.h"

#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>

#include <string>
#include <utility>

namespace halvet::ui {

namespace {
// Enough for the box's icon: 8 px margin, 13 px icon and 6 px gap take 27 of the 32 px.
constexpr int kSearchBoxLeastPx = 32;
}  // namespace

using windows::main::ControlColour;
using windows::main::UpdatePill;
using windows::main::UpdatePillKind;

ToolbarDetail::ToolbarDetail(const ToolbarDetailPeers& peers, QWidget* overlay_parent, QWidget* parent)
    : View(parent), m_peers(peers), m_overlay_parent(overlay_parent) {
    windows::main::ToolbarController& toolbar = peers.toolbar;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_search = new SearchBox({.window = peers.window,
                              .search = peers.search,
                              .toolbar = toolbar,
                              .frame = peers.frame,
                              .warnings = peers.warnings},
                             overlay_parent, this);
    // The search box is the row's flexible part: in a narrow window it gives way, down to its icon, before the
    // recording controls do.
    m_search->setMinimumWidth(kSearchBoxLeastPx);
    // Only the box has a stretch factor, so it takes the free width first. Past its maximum width,
    // or while it is hidden, the spacer after it takes the rest and keeps the other parts at the
    // right end.
    row->addWidget(m_search, 1);
    row->addStretch(0);

    m_warn = new QWidget(this);
    auto* warn_row = new QHBoxLayout(m_warn);
    warn_row->setContentsMargins(0, 0, 0, 0);
    warn_row->setSpacing(2);
    m_warn_trigger = new kit::IconButton(m_warn);
    set_element_id(*m_warn_trigger, "hv-warn-trigger");
    m_warn_trigger->setFixedSize(26, 26);
    m_warn_count = new kit::Badge(m_warn);
    set_element_id(*m_warn_count, "hv-warn-count");
    m_warn_count->setAttribute(Qt::WA_TransparentForMouseEvents);
    warn_row->addWidget(m_warn_trigger);
    warn_row->addWidget(m_warn_count);
    row->addWidget(m_warn);
    connect(m_warn_trigger, &QToolButton::clicked, this, [this] {
        if (m_peers) {
            // Turns over the controller's flag and leaves the popover alone: `sync()` opens or
            // closes it to match.
            m_peers->toolbar.set_warn_popover_open(!m_peers->warnings.popover_open());
        }
    });

    // An empty holder that keeps the recording controls' place in the row, as they are built later
    // than the widgets to its right.
    m_recording = new QWidget(this);
    m_recording->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);  // as wide as its capsules, no wider
    auto* recording_row = new QHBoxLayout(m_recording);
    recording_row->setContentsMargins(0, 0, 0, 0);
    recording_row->setSpacing(8);
    row->addWidget(m_recording);

    m_update = new kit::Button(this);
    set_element_id(*m_update, "hv-update");
    m_update->setFixedHeight(26);
    connect(m_update, &QPushButton::clicked, this, [this] {
        if (m_peers) {
            m_peers->toolbar.install_update();
        }
    });
    m_update_progress = new kit::Pill(this);
    set_element_id(*m_update_progress, "hv-update-progress");
    m_update_restart = new kit::Button(this);
    set_element_id(*m_update_restart, "hv-update-restart");
    m_update_restart->setFixedHeight(26);
    connect(m_update_restart, &QPushButton::clicked, this, [this] {
        if (m_peers) {
            m_peers->toolbar.restart_to_update();
        }
    });
    row->addWidget(m_update);
    row->addWidget(m_update_progress);
    row->addWidget(m_update_restart);

    m_new = new NewMeetingGroup(toolbar, peers.live.config().peer_accent, overlay_parent, this);
    // The tour spotlights the new-meeting group at its new-meeting step.
    (void)tour::wrap(*m_new, halvet::tour::TourTarget::NewMeeting, peers.window, peers.tour);
    row->addWidget(m_new);

    kit::on_style_change(this, [this] {
        // Both memories are dropped because the layout itself has not changed: without this,
        // `sync()` would skip the warning icon and leave it in the old colour.
        m_layout.reset();
        m_update_shown.reset();
        sync();
    });
    watch(&peers.window);
    follow_frames(&peers.frames);
    // Nothing is remembered yet, so this first pass sets the visibility of each part, hiding those
    // the layout leaves out.
    sync();
}

ToolbarDetail::~ToolbarDetail() = default;

// Built the first time a meeting records: many sessions only read meetings.
void ToolbarDetail::ensure_recording_controls() {
    // The two controls are built together, so testing one is enough. The caller must have checked
    // `m_peers`, as `sync()` does.
    if (m_mic != nullptr) {
        return;
    }
    windows::main::ToolbarController& toolbar = m_peers->toolbar;
    m_mic = new RecordMuteControl(toolbar, m_overlay_parent, m_recording);
    m_pill = new RecordingStatusPill(toolbar, m_recording);
    m_recording->layout()->addWidget(m_mic);
    m_recording->layout()->addWidget(m_pill);
}

// Built the first time it opens: most sessions show no warning.
void ToolbarDetail::ensure_warn_popover() {
    if (m_warn_pop != nullptr) {
        return;
    }
    m_warn_pop = new kit::Popover("hv-warn-pop-catcher", m_overlay_parent);
    set_element_id(*m_warn_pop->panel(), "hv-warn-pop");
    m_warn_pop->set_content(new WarnPopover({.window = m_peers->window, .warnings = m_peers->warnings}, nullptr));
    // A popover that closes by itself reports it here. Otherwise the flag would stay set and the
    // next `sync()` would open it again.
    connect(m_warn_pop, &kit::Popover::closed, this, [this] {
        if (m_peers) {
            m_peers->toolbar.set_warn_popover_open(false);
        }
    });
}

void ToolbarDetail::sync() {
    if (!m_peers) {
        return;
    }
    windows::main::ToolbarController& toolbar = m_peers->toolbar;
    const windows::main::ToolbarLayout layout = toolbar.layout();
    // Covers what depends on the layout alone. The parts with state of their own are synced below
    // on every pass.
    if (m_layout != layout) {
        m_layout = layout;
        m_search->setVisible(layout.search_box);
        m_warn->setVisible(layout.warn_count.has_value());
        const std::string count = layout.warn_count ? std::to_string(*layout.warn_count) : std::string();
        m_warn_count->sync({.text = count});
        m_warn_trigger->sync({.icon = "alert-triangle", .label = count});
        // Has to come after the sync above, which names the same icon, so that the tinted one is
        // the one left in place.
        m_warn_trigger->setIcon(icons::ic("alert-triangle", 16, control_colour(ControlColour::Warning)));
        if (layout.recording_group) {
            // Must run before `m_mic` is touched: it is null until a meeting first records.
            ensure_recording_controls();
            m_mic->setVisible(layout.mic_control);
        }
        m_recording->setVisible(layout.recording_group);
        m_new->setVisible(layout.new_meeting);
    }
    // Without a pill in the layout the update is not even asked for, and all three update widgets
    // are hidden.
    sync_update(layout.update_pill ? toolbar.update() : std::nullopt);
    m_search->sync();
    if (layout.recording_group) {
        // Not null here: the layout now equals `m_layout`, and drawing one with a recording group
        // has built the controls.
        m_pill->sync();
        if (layout.mic_control) {
            m_mic->sync();
        }
    }
    m_new->sync();
    const bool warn_open = layout.warn_count.has_value() && m_peers->warnings.popover_open();
    // The popover is anchored to the trigger, so it waits for a sync at which the trigger is
    // visible. The `is_open()` test keeps later passes from opening it again.
    if (warn_open && (m_warn_pop == nullptr || !m_warn_pop->is_open()) && m_warn_trigger->isVisible()) {
        ensure_warn_popover();
        m_warn_pop->open(*m_warn_trigger);
    } else if (!warn_open && m_warn_pop != nullptr && m_warn_pop->is_open()) {
        m_warn_pop->close_popover();
    }
}

void ToolbarDetail::animate() {
    // Goes by the layout last drawn, not the toolbar's present one, which may already ask for
    // controls that no `sync()` has built.
    if (m_layout && m_layout->recording_group) {
        m_pill->animate();
        if (m_layout->mic_control) {
            m_mic->animate();
        }
    }
}

void ToolbarDetail::sync_update(const std::optional<UpdatePill>& pill) {
    // The outer optional says whether anything was drawn, the inner one whether that was a pill.
    // After a reset, a call with no pill still hides the three widgets; the next such call finds
    // "drawn, no pill" and returns.
    if (m_update_shown && *m_update_shown == pill) {
        return;
    }
    m_update_shown = pill;
    // An empty kind equals none of the three, so without a pill each widget is hidden.
    const auto kind = pill ? std::optional<UpdatePillKind>(pill->kind) : std::nullopt;
    m_update->setVisible(kind == UpdatePillKind::Install);
    m_update_progress->setVisible(kind == UpdatePillKind::Progress);
    m_update_restart->setVisible(kind == UpdatePillKind::Restart);
    if (!pill) {
        return;
    }
    switch (pill->kind) {
        case UpdatePillKind::Install:
            m_update->sync({.label = pill->text, .icon = "arrow-up"});
            break;
        case UpdatePillKind::Progress:
            m_update_progress->sync({.text = pill->text});
            break;
        case UpdatePillKind::Restart:
            m_update_restart->sync({.label = pill->text, .variant = kit::Variant::Primary});
            break;
    }
}

}  // namespace halvet::ui
