#include "app/ui/main/file_panels.h"

#include "app/ui/kit/kit.h"

#include <QtWidgets/QFileDialog>

#include <memory>
#include <utility>

namespace halvet {

namespace {

// Shows `dialog` without blocking; its one answer goes to the returned receiver.
entity::ReplyReceiver<PathAnswer> ask(QFileDialog* dialog) {
    auto [sender, receiver] = entity::reply_channel<PathAnswer>();
    auto shared = std::make_shared<entity::ReplySender<PathAnswer>>(std::move(sender));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [shared](const QString& file) {
        shared->send(PathAnswer(std::filesystem::path(file.toStdString())));
    });
    // A rejected dialog answers "no path"; one destroyed with its window drops the sender, which says the same.
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [shared] { shared->send(std::nullopt); });
    dialog->open();
    return std::move(receiver);
}

}  // namespace

entity::ReplyReceiver<PathAnswer> FilePanels::save_path(const std::filesystem::path& start_dir,
                                                        const std::string& suggested_name) {
    auto* dialog = new QFileDialog(m_parent.data());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(QString::fromStdString(start_dir.string()));
    dialog->selectFile(QString::fromStdString(suggested_name));
    return ask(dialog);
}

entity::ReplyReceiver<PathAnswer> FilePanels::open_path(const std::string& confirm_label) {
    auto* dialog = new QFileDialog(m_parent.data());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, kit::label_text(confirm_label));
    return ask(dialog);
}

}  // namespace halvet
