/*
 * Turns drags and drops of URLs on the watched object into import calls. Drag events are accepted
 * on the mere presence of URLs, and the paths are looked at only on the drop, where `bundle_paths`
 * picks the ones to import.
 */
#include "app/ui/main/file_drop.h"

#include "app/core/session_io/session_io_controller.h"

#include <QtCore/QMimeData>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QDropEvent>

#include <string>
#include <utility>

namespace halvet::ui {

std::vector<std::filesystem::path> bundle_paths(const QList<QUrl>& urls) {
    std::vector<std::filesystem::path> local;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            continue;
        }
        // The bytes as the file system has them: a name that is not UTF-8 is not decoded into another one.
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        // An escape such as %E9 becomes the single byte 0xE9 of the path.
        local.emplace_back(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    return session_io::dropped_bundles(local);
}

FileDropFilter::FileDropFilter(QObject* parent, Import import) : QObject(parent), m_import(std::move(import)) {}

bool FileDropFilter::eventFilter(QObject* /*watched*/, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Qt's drag enter and drag move events both derive from `QDropEvent`, so one cast
            // serves the two.
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData() != nullptr && drag->mimeData()->hasUrls()) {
                drag->acceptProposedAction();
                return true;
            }
            return false;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->mimeData() == nullptr || !drop->mimeData()->hasUrls()) {
                return false;
            }
            drop->acceptProposedAction();
            for (const std::filesystem::path& path : bundle_paths(drop->mimeData()->urls())) {
                m_import(path);
            }
            // True even when no path was a bundle: the drop was accepted and does not go on to the
            // watched object.
            return true;
        }
        default:
            return false;
    }
}

}  // namespace halvet::ui
