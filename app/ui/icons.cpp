/*
 * Turns SVG assets into coloured images and Qt icons. An icon name becomes an asset path, the
 * wanted colour is written into the loaded SVG text, and the drawing is kept in a cache that later
 * calls read first. A failed render returns an error and caches nothing, so the next call tries
 * again.
 */
#include "app/ui/icons.h"

#include "app/ui/kit/kit.h"

#include <QtCore/QByteArray>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtSvg/QSvgRenderer>

#include <cmath>

namespace halvet::ui {

std::string icon_path(std::string_view name) {
    // Some models name an icon by its asset path already; it must not get the folder and extension twice.
    if (name.starts_with("icons/") && name.ends_with(".svg")) {
        return std::string(name);
    }
    return "icons/" + std::string(name) + ".svg";
}

Result<QImage> IconSource::render(std::string_view path, const QColor& color, QSize size, qreal device_pixel_ratio) {
    // The key holds the colour with its alpha, so the dimmed and the full-strength image of one
    // icon are separate entries.
    const auto key = std::make_tuple(std::string(path), color.rgba(), size.width(), size.height(), device_pixel_ratio);
    if (auto cached = m_cache.find(key); cached != m_cache.end()) {
        return cached->second;
    }
    auto bytes = m_assets.load(path);
    if (!bytes) {
        return err(with_context(fmt::format("icon {}", path), bytes.error()));
    }
    if (!*bytes) {
        return errf("icon {}: empty path", path);
    }
    QByteArray svg((*bytes)->data(), static_cast<qsizetype>((*bytes)->size()));
    // Alpha goes through the painter's opacity: SVG colour syntax has no alpha channel.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) {
        return errf("icon {}: not a valid SVG", path);
    }
    // A 16 px icon at ratio 1.5 is drawn on 24 x 24 pixels; the ratio set on the image below makes
    // it lay out as 16 px again.
    const QSize pixels(static_cast<int>(std::lround(size.width() * device_pixel_ratio)),
                       static_cast<int>(std::lround(size.height() * device_pixel_ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    image.setDevicePixelRatio(device_pixel_ratio);
    m_cache.emplace(key, image);
    return image;
}

QIcon IconSource::icon(std::string_view name, const QColor& color, QSize size) {
    QIcon icon;
    const std::string path = icon_path(name);
    // A failed render is skipped and its error dropped: if all of them fail, the caller gets a
    // null icon.
    for (const qreal ratio : {1.0, 2.0}) {
        if (auto normal = render(path, color, size, ratio)) {
            icon.addPixmap(QPixmap::fromImage(*normal), QIcon::Normal);
        }
        QColor dimmed = color;
        // The dimming multiplies the alpha, so a colour that is already at 0.5 goes to 0.2.
        dimmed.setAlphaF(color.alphaF() * 0.4);
        if (auto disabled = render(path, dimmed, size, ratio)) {
            icon.addPixmap(QPixmap::fromImage(*disabled), QIcon::Disabled);
        }
    }
    return icon;
}

}  // namespace halvet::ui

namespace halvet::icons {

QIcon ic(std::string_view name, float size, QColor color) {
    const int pixels = static_cast<int>(std::lround(size));
    return kit::icon(name, QSize(pixels, pixels), color);
}

}  // namespace halvet::icons
