/*
 * Mirrors the meetings controller's dialog into one reused kit dialog and hands the answer back.
 * sync copies the wanted dialog into m_shown and opens the layer; answered compares that copy with
 * the controller's current dialog before it acts.
 */
#include "app/ui/main/overlay/meeting_dialogs.h"

#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/overlay/overlay_models.h"
#include "app/ui/kit/dialog.h"
#include "app/ui/kit/dialog_layer.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/shared/element_id.h"

namespace halvet::ui {

MeetingDialogs::MeetingDialogs(const MeetingDialogPeers& peers, kit::RootView& root)
    : View(&root),
      m_peers(peers),
      m_layer(new kit::DialogLayer(&root, static_cast<int>(windows::main::kOverlayCardWidth))),
      m_dialog(m_layer->dialog()) {
    // The layer is a child of the root view, so hiding this view does not hide it.
    hide();
    set_element_id(*m_layer, "hv-meeting-dialog-layer");
    connect(m_dialog, &QDialog::accepted, this, [this] { answered(true); });
    connect(m_dialog, &QDialog::rejected, this, [this] { answered(false); });
    watch(&peers.window);
    sync();
}

MeetingDialogs::~MeetingDialogs() = default;

void MeetingDialogs::sync() {
    if (!m_peers) {
        return;
    }
    const auto& wanted = m_peers->meetings.state().dialog;
    if (!wanted) {
        m_shown.reset();
        m_layer->hide();
        return;
    }
    // An unchanged dialog already on screen is not opened again; one whose layer was hidden
    // meanwhile is.
    if (m_shown == wanted && m_layer->isVisible()) {
        return;
    }
    m_shown = wanted;
    m_dialog->sync({.title = wanted->title,
                    .message = wanted->body,
                    .accept = wanted->confirm,
                    .cancel = wanted->cancel,
                    .destructive = wanted->kind == MeetingDialog::Kind::ConfirmDelete});
    m_layer->open();
}

void MeetingDialogs::answered(bool accepted) {
    // The controller's dialog decides what the button means; a stale answer (the dialog already gone) does nothing.
    if (!m_peers || !m_shown || m_peers->meetings.state().dialog != m_shown) {
        return;
    }
    auto& meetings = m_peers->meetings;
    // Cleared before the controller is called, so a second signal for the same dialog stops at the
    // check above. Accepting anything but a delete confirmation just closes it.
    m_shown.reset();
    if (accepted && meetings.state().dialog->kind == MeetingDialog::Kind::ConfirmDelete) {
        meetings.confirm_delete();
    } else {
        meetings.close_dialog();
    }
}

}  // namespace halvet::ui
