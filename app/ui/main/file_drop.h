// Files dropped on the main window: the local files among the dropped URLs, then the bundle filter, each bundle
// imported in the order dropped. Other URLs and files are ignored without a message.
//
//   window->setAcceptDrops(true);
//   window->installEventFilter(new FileDropFilter(window, [&](const std::filesystem::path& p) { import(p); }));
#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QUrl>

#include <filesystem>
#include <functional>
#include <vector>

namespace halvet::ui {

// The meeting bundles among the URLs, in order: local files only, their raw path bytes kept, then
// `session_io::dropped_bundles`.
std::vector<std::filesystem::path> bundle_paths(const QList<QUrl>& urls);

class FileDropFilter : public QObject {
public:
    using Import = std::function<void(const std::filesystem::path&)>;

    FileDropFilter(QObject* parent, Import import);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Import m_import;
};

}  // namespace halvet::ui
