#include "app/ui/kit/icon_source.h"

#include <QtCore/QByteArray>
#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtSvg/QSvgRenderer>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace halvet::kit {

std::string icon_path(std::string_view name) {
    // Some models name an icon by its asset path already; it must not get the folder and extension twice.
    if (name.starts_with("icons/") && name.ends_with(".svg")) {
        return std::string(name);
    }
    return "icons/" + std::string(name) + ".svg";
}

namespace {

constexpr qreal kDisabledOpacity = 0.4;

// Draws one parsed SVG when a widget first asks for it, at the size it asks for: a window builds many icons that are
// never shown (hidden pages, menus not opened), and each shown one is drawn once per size and state.
class SvgIconEngine final : public QIconEngine {
public:
    SvgIconEngine(std::shared_ptr<QSvgRenderer> drawing, qreal opacity, QSize size)
        : m_drawing(std::move(drawing)), m_opacity(opacity), m_size(size) {}

    QIconEngine* clone() const override { return new SvgIconEngine(m_drawing, m_opacity, m_size); }

    // As large as asked, up to twice the icon's size (its drawing for screens of twice the density).
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const QSize largest = m_size * 2;
        return largest.width() <= size.width() && largest.height() <= size.height()
                   ? largest
                   : largest.scaled(size, Qt::KeepAspectRatio);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QSize pixels = actualSize(size, mode, state);
        const auto key = std::make_tuple(pixels.width(), pixels.height(), mode == QIcon::Disabled);
        auto drawn = m_drawn.find(key);
        if (drawn == m_drawn.end()) {
            drawn = m_drawn.emplace(key, QPixmap::fromImage(draw_svg(*m_drawing, opacity(mode), pixels))).first;
        }
        return drawn->second;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
        const QSize pixels(static_cast<int>(std::lround(rect.width() * ratio)),
                           static_cast<int>(std::lround(rect.height() * ratio)));
        painter->drawPixmap(rect, pixmap(pixels, mode, state));
    }

private:
    qreal opacity(QIcon::Mode mode) const { return mode == QIcon::Disabled ? m_opacity * kDisabledOpacity : m_opacity; }

    std::shared_ptr<QSvgRenderer> m_drawing;
    qreal m_opacity;
    QSize m_size;
    std::map<std::tuple<int, int, bool>, QPixmap> m_drawn;
};

}  // namespace

QImage draw_svg(QSvgRenderer& drawing, qreal opacity, QSize pixels) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    drawing.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    return image;
}

Result<std::shared_ptr<QSvgRenderer>> IconSource::drawing(std::string_view path, QRgb rgb) {
    const auto key = std::make_pair(std::string(path), rgb);
    if (auto parsed = m_drawings.find(key); parsed != m_drawings.end()) {
        return parsed->second;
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
    svg.replace("currentColor", QColor(rgb).name(QColor::HexRgb).toLatin1());
    auto parsed = std::make_shared<QSvgRenderer>(svg);
    if (!parsed->isValid()) {
        return errf("icon {}: not a valid SVG", path);
    }
    m_drawings.emplace(key, parsed);
    return parsed;
}

Result<QImage> IconSource::render(std::string_view path, const QColor& color, QSize size, qreal device_pixel_ratio) {
    auto parsed = drawing(path, color.rgb());
    if (!parsed) {
        return err(std::move(parsed.error()));
    }
    const QSize pixels(static_cast<int>(std::lround(size.width() * device_pixel_ratio)),
                       static_cast<int>(std::lround(size.height() * device_pixel_ratio)));
    QImage image = draw_svg(**parsed, color.alphaF(), pixels);
    image.setDevicePixelRatio(device_pixel_ratio);
    return image;
}

QIcon IconSource::icon(std::string_view name, const QColor& color, QSize size) {
    auto parsed = drawing(icon_path(name), color.rgb());
    if (!parsed) {
        return {};
    }
    return QIcon(new SvgIconEngine(std::move(*parsed), color.alphaF(), size));
}

}  // namespace halvet::kit
