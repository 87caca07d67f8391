// UI thread only. SVG icons from the asset source, drawn in the colour of the text around them.
//
//   kit::IconSource icons(assets);                                 // assets: the application's AssetSource
//   QIcon icon = icons.icon("mic", palette().color(QPalette::WindowText), QSize(16, 16));
//   auto image = icons.render("icons/mic.svg", Qt::red, QSize(24, 24), 2.0);
//
// The icons draw with "currentColor"; rendering substitutes the given colour for it, so one file serves every theme.
#pragma once

#include "app/core/entity/asset_source.h"
#include "base/result.h"

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QImage>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class QSvgRenderer;

namespace halvet::kit {

// "icons/<name>.svg".
std::string icon_path(std::string_view name);

class IconSource {
public:
    explicit IconSource(const entity::AssetSource& assets) : m_assets(assets) {}

    // The icon at `path` drawn in `color` at `size` logical pixels and `device_pixel_ratio`.
    Result<QImage> render(std::string_view path, const QColor& color, QSize size, qreal device_pixel_ratio = 1.0);

    // The named icon in `color`, dimmed for the disabled state; an empty icon when it cannot be drawn. It is drawn
    // when first painted, at the size asked for (up to twice `size`), and keeps its parsed drawing, so it may outlive
    // this source.
    QIcon icon(std::string_view name, const QColor& color, QSize size);

private:
    // The SVG at `path` with its colour set, parsed once per colour.
    Result<std::shared_ptr<QSvgRenderer>> drawing(std::string_view path, QRgb rgb);

    const entity::AssetSource& m_assets;
    std::map<std::pair<std::string, QRgb>, std::shared_ptr<QSvgRenderer>> m_drawings;
};

// `drawing` filled into `pixels`, at `opacity`, on a transparent image.
QImage draw_svg(QSvgRenderer& drawing, qreal opacity, QSize pixels);

}  // namespace halvet::kit
