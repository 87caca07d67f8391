// The save and open panels of the meeting bundles and transcript exports, as window-modal file dialogs.
//
//   window_entity->set_path_prompt(std::make_unique<FilePanels>(main_window));
//
// UI thread only.
#pragma once

#include "app/core/session_io/path_prompt.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

namespace halvet {

class FilePanels final : public PathPrompt {
public:
    explicit FilePanels(QWidget* parent) : m_parent(parent) {}

    entity::ReplyReceiver<PathAnswer> save_path(const std::filesystem::path& start_dir,
                                                const std::string& suggested_name) override;
    entity::ReplyReceiver<PathAnswer> open_path(const std::string& confirm_label) override;

private:
    QPointer<QWidget> m_parent;
};

}  // namespace halvet
