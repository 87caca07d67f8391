// What a person sees on a drawn window, checked element by element: every shown text fits its box (or is elided on
// purpose with the whole text in its tooltip), every button and input is as wide and tall as its text line, siblings
// laid out together do not cover each other, nothing lies outside its parent or the screen, and every text's colour
// reads against the pixels actually painted behind it.
//
//   const auto found = testing::readability_findings(*window, {.screen = QRect(0, 0, 1600, 1000)});
//   EXPECT_TRUE(found.empty()) << testing::report(found, "saved meeting, ja-JP, dark, 1600x1000");
//
// Findings the checks know about and that are not mended yet are listed once, in kKnownFindings, each with its reason.
#pragma once

#include "app/core/windows/readability.h"
#include "app/ui/kit/painted_text.h"

#include <QtCore/QString>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QWidget>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::ui::testing {

namespace readable = windows::readability;

struct Finding {
    std::string id;    // the element's id, or its nearest named ancestor's and its class
    std::string kind;  // "cut", "squashed", "overlap", "outside", "off-screen", "contrast"
    std::string detail;
};

struct ReadabilityOptions {
    std::optional<QRect> screen;  // the screen the window must fit on; none: not checked
};

// An element as a report names it: its id, else its nearest named ancestor's id and the classes down to it.
inline std::string element_name(const QWidget& widget) {
    std::string path;
    for (const QWidget* at = &widget; at != nullptr; at = at->parentWidget()) {
        if (!at->objectName().isEmpty()) {
            return at->objectName().toStdString() + path;
        }
        path = "/" + std::string(at->metaObject()->className()) + path;
    }
    return path.substr(1);
}

inline readable::Box box_of(const QRect& rect) {
    return {.x = rect.x(), .y = rect.y(), .width = rect.width(), .height = rect.height()};
}

// A button's text as it shows: a lone "&" marks a shortcut and is not drawn, "&&" draws one "&".
inline QString shown_button_text(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        shown += text[i];
    }
    return shown;
}

inline QString label_plain_text(const QLabel& label) {
    const bool rich =
        label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich) {
        return label.text();
    }
    QTextDocument doc;
    doc.setHtml(label.text());
    return doc.toPlainText();
}

// The text a person reads on `widget`, and whether it is one of the kinds the checks measure.
inline QString shown_text(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        return label_plain_text(*label).trimmed();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        if (const auto* tool = qobject_cast<const QToolButton*>(button);
            tool != nullptr && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) {
            return {};
        }
        return shown_button_text(button->text());
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(&widget)) {
        if (line->echoMode() != QLineEdit::Normal) {
            return {};
        }
        return line->text().isEmpty() ? line->placeholderText() : line->text();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        return combo->currentText();
    }
    return {};
}

// The measured text of a label and the room its box gives it.
inline readable::TextFit label_fit(const QLabel& label) {
    const int margin = label.margin();
    const QRect room = label.contentsRect().adjusted(margin, margin, -margin, -margin);
    readable::TextFit fit{.box_width = room.width(), .box_height = room.height()};
    const QString text = label.text();
    const bool rich =
        label.textFormat() == Qt::RichText || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label.font());
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        if (label.wordWrap()) {
            doc.setTextWidth(room.width());
        }
        fit.text_width = static_cast<int>(std::ceil(doc.idealWidth()));
        fit.text_height = static_cast<int>(std::ceil(doc.size().height()));
    } else {
        const int flags = label.wordWrap() ? int(Qt::TextWordWrap) : 0;
        const QRect needed =
            label.fontMetrics().boundingRect(QRect(0, 0, label.wordWrap() ? room.width() : 1'000'000, 1'000'000),
                                             flags | Qt::AlignLeft | Qt::AlignTop, text);
        fit.text_width = needed.width();
        fit.text_height = needed.height();
    }
    const QString tip = label.toolTip();
    fit.elided_with_whole_tooltip =
        text.contains(QChar(0x2026)) && !tip.isEmpty() && tip != text && !tip.contains(QChar(0x2026));
    return fit;
}

// The rectangle a control draws its text in, as its style lays it out, and the icon beside the text.
inline QRect control_text_room(const QWidget& widget, int* icon_width) {
    *icon_width = 0;
    QStyle* style = widget.style();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        if (!button->icon().isNull()) {
            *icon_width = button->iconSize().width() + 4;
        }
        if (qobject_cast<const QPushButton*>(button) != nullptr) {
            return style->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        }
        if (qobject_cast<const QCheckBox*>(button) != nullptr) {
            *icon_width = 0;
            return style->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
        }
        if (qobject_cast<const QRadioButton*>(button) != nullptr) {
            *icon_width = 0;
            return style->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
        }
        return button->contentsRect();
    }
    if (const auto* line = qobject_cast<const QLineEdit*>(&widget)) {
        QStyleOptionFrame option;
        option.initFrom(line);
        option.rect = line->rect();
        option.lineWidth = line->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, line) : 0;
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        // QLineEdit keeps 2 px free on each side of its text.
        return style->subElementRect(QStyle::SE_LineEditContents, &option, line)
            .marginsRemoved(line->textMargins())
            .adjusted(2, 0, -2, 0);
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.currentText = combo->currentText();
        if (!combo->itemIcon(combo->currentIndex()).isNull()) {
            *icon_width = combo->iconSize().width() + 4;
        }
        return style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    }
    return widget.contentsRect();
}

inline readable::TextFit control_fit(const QWidget& widget, const QString& text) {
    int icon_width = 0;
    const QRect room = control_text_room(widget, &icon_width);
    const QFontMetrics metrics = widget.fontMetrics();
    readable::TextFit fit{.text_width = metrics.horizontalAdvance(text) + icon_width,
                          .text_height = metrics.height(),
                          .box_width = room.width(),
                          .box_height = room.height()};
    // A button's label may reach into its padding, never past its edges.
    if (qobject_cast<const QAbstractButton*>(&widget) != nullptr) {
        fit.box_height = widget.height();
    }
    // A line edit scrolls a long text of its own; only its line's height and a placeholder must fit.
    if (const auto* line = qobject_cast<const QLineEdit*>(&widget); line != nullptr && !line->text().isEmpty()) {
        fit.text_width = 0;
    }
    return fit;
}

// Each element of `parent`'s layout (through nested layouts) that shows.
inline void laid_out_widgets(QLayout& layout, std::vector<QWidget*>& out) {
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (QWidget* widget = item->widget(); widget != nullptr) {
            if (widget->isVisible() && !widget->isWindow() && widget->width() > 0 && widget->height() > 0) {
                out.push_back(widget);
            }
        } else if (QLayout* inner = item->layout(); inner != nullptr) {
            laid_out_widgets(*inner, out);
        }
    }
}

// Children of a scroll area's viewport move with the scroll; the viewport clips them on purpose.
inline bool scrolled_by_parent(const QWidget& widget) {
    const QWidget* parent = widget.parentWidget();
    if (parent == nullptr) {
        return false;
    }
    const auto* area = qobject_cast<const QAbstractScrollArea*>(parent->parentWidget());
    return area != nullptr && area->viewport() == parent;
}

inline bool shows(const QWidget& widget) {
    return widget.isVisible() && !widget.visibleRegion().isEmpty();
}

inline readable::Rgb rgb_of(QRgb pixel) {
    // Translucent windows stand on whatever is behind them: judged on black, as on a screen with no compositor.
    return readable::over({qRed(pixel), qGreen(pixel), qBlue(pixel), qAlpha(pixel)}, {0, 0, 0});
}

// The pixels of `room` (in `widget`'s coordinates, cut to what shows of it) in the window's picture.
inline std::vector<readable::Rgb> pixels_of(const QImage& picture, const QWidget& widget, const QRect& room,
                                            const QWidget& window) {
    const QRect visible = widget.visibleRegion().boundingRect().intersected(room);
    // The picture is in device pixels: at a scale of 2 each point of the window is 2x2 of them.
    const qreal scale = picture.devicePixelRatio();
    const QRect logical = visible.translated(widget.mapTo(&window, QPoint(0, 0)));
    const QRect area = QRect(QPoint(static_cast<int>(std::floor(logical.left() * scale)),
                                    static_cast<int>(std::floor(logical.top() * scale))),
                             QSize(static_cast<int>(std::ceil(logical.width() * scale)),
                                   static_cast<int>(std::ceil(logical.height() * scale))))
                           .intersected(picture.rect());
    std::vector<readable::Rgb> pixels;
    pixels.reserve(static_cast<std::size_t>(std::max(0, area.width() * area.height())));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            pixels.push_back(rgb_of(line[x]));
        }
    }
    return pixels;
}

// A shown element under a sibling of itself or of an ancestor that is stacked above it and takes the mouse where it
// lies (a modal layer, a scrim, another page): nobody is asked to read it there.
inline bool covered(const QWidget& widget) {
    const QPoint centre = widget.rect().center();
    for (const QWidget* child = &widget; child->parentWidget() != nullptr && !child->isWindow();
         child = child->parentWidget()) {
        const QWidget* parent = child->parentWidget();
        const QPoint at = widget.mapTo(parent, centre);
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(child)) + 1; i < siblings.size(); ++i) {
            const auto* above = qobject_cast<const QWidget*>(siblings[i]);
            if (above == nullptr || above->isWindow() || !above->isVisible() ||
                above->testAttribute(Qt::WA_TransparentForMouseEvents) || !above->geometry().contains(at)) {
                continue;
            }
            const QRegion mask = above->mask();
            if (mask.isEmpty() || mask.contains(above->mapFrom(parent, at))) {
                return true;
            }
        }
    }
    return false;
}

// The room a text is drawn in: a label's contents, a control's text rectangle.
inline QRect text_room(const QWidget& widget) {
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        const int margin = label->margin();
        return label->contentsRect().adjusted(margin, margin, -margin, -margin);
    }
    int icon_width = 0;
    return control_text_room(widget, &icon_width);
}

// A text as the checks judge it: what it needs, the room it is drawn in (in its element's coordinates) and its size.
struct TextSeen {
    QString text;
    readable::TextFit fit;
    QRect room;
    int px = 0;
    const char* cut_kind = "cut";  // "squashed" for a control that is too small for its text
};

inline void check_seen(const QWidget& widget, const TextSeen& seen, const QImage& picture, const QWidget& window,
                       std::vector<Finding>& found) {
    const std::string quoted = "\"" + seen.text.left(40).toStdString() + "\"";
    const readable::TextFit& fit = seen.fit;
    switch (readable::text_cut(fit)) {
        case readable::Cut::Width:
            found.push_back({element_name(widget), seen.cut_kind,
                             fmt::format("{} needs {} px wide, has {}", quoted, fit.text_width, fit.box_width)});
            break;
        case readable::Cut::Height:
            found.push_back({element_name(widget), seen.cut_kind,
                             fmt::format("{} needs {} px high, has {}", quoted, fit.text_height, fit.box_height)});
            break;
        case readable::Cut::None:
            break;
    }
    // A disabled control may be faint: it asks nothing of the reader.
    if (!widget.isEnabled()) {
        return;
    }
    // Judged on the pixels: the most common one is what is painted behind the text, the one that stands out most
    // from it is the text's ink where a glyph covers a whole pixel.
    const std::vector<readable::Rgb> pixels = pixels_of(picture, widget, seen.room, window);
    if (pixels.empty()) {
        return;
    }
    const readable::Rgb behind = readable::dominant_colour(pixels);
    double ratio = 1.0;
    readable::Rgb ink = behind;
    for (const readable::Rgb& pixel : pixels) {
        if (const double r = readable::contrast_ratio(pixel, behind); r > ratio) {
            ratio = r;
            ink = pixel;
        }
    }
    if (!readable::meets_contrast(ratio, seen.px)) {
        found.push_back({element_name(widget), "contrast",
                         fmt::format("{} #{:02x}{:02x}{:02x} on #{:02x}{:02x}{:02x} at {} px: {:.2f}:1, needs {:.1f}:1",
                                     quoted, ink.r, ink.g, ink.b, behind.r, behind.g, behind.b, seen.px, ratio,
                                     readable::required_contrast(seen.px))});
    }
}

inline void check_text(const QWidget& widget, const QString& text, const QImage& picture, const QWidget& window,
                       std::vector<Finding>& found) {
    const auto* label = qobject_cast<const QLabel*>(&widget);
    check_seen(widget,
               {.text = text,
                .fit = label != nullptr ? label_fit(*label) : control_fit(widget, text),
                .room = text_room(widget),
                .px = QFontInfo(widget.font()).pixelSize(),
                .cut_kind = label != nullptr ? "cut" : "squashed"},
               picture, window, found);
}

// A text an element draws itself, measured in the font and box it reports; a shortened text needs its whole width.
inline TextSeen painted_seen(const kit::PaintedText& run) {
    const QFontMetrics metrics(run.font);
    const bool shortened = !run.whole.isEmpty() && run.whole != run.text;
    const QRect needed = metrics.boundingRect(QRect(0, 0, 1'000'000, 1'000'000), Qt::AlignLeft | Qt::AlignTop,
                                              shortened ? run.whole : run.text);
    return {.text = run.text,
            .fit = {.text_width = needed.width(),
                    .text_height = metrics.height(),
                    .box_width = run.box.width(),
                    .box_height = run.box.height(),
                    .elided_with_whole_tooltip = shortened && run.whole_in_tooltip},
            .room = run.box,
            .px = QFontInfo(run.font).pixelSize()};
}

// An open menu's entries, as the style draws them: each entry's text (its shortcut marks dropped) in its row.
inline std::vector<kit::PaintedText> menu_entries(const QMenu& menu) {
    std::vector<kit::PaintedText> entries;
    for (QAction* action : menu.actions()) {
        if (!action->isVisible() || action->isSeparator() || action->text().isEmpty()) {
            continue;
        }
        const QString text = shown_button_text(action->text().section('\t', 0, 0));
        entries.push_back(
            {.text = text, .box = menu.actionGeometry(action), .font = action->font().resolve(menu.font())});
    }
    return entries;
}

// Where a label draws its picture or its one line of text: placed by its alignment in its contents, as QLabel does,
// even where the contents are smaller than what they hold. Any other element: its whole box.
inline QRect drawn_rect(const QWidget& child) {
    if (const auto* label = qobject_cast<const QLabel*>(&child)) {
        QSize content;
        if (const QPixmap picture = label->pixmap(); !picture.isNull()) {
            content = picture.deviceIndependentSize().toSize();
        } else if (!label->text().isEmpty() && !label->wordWrap()) {
            content = label->fontMetrics().size(0, label_plain_text(*label));
        }
        if (content.isValid() && !content.isEmpty()) {
            return QStyle::alignedRect(label->layoutDirection(), label->alignment(), content, label->contentsRect());
        }
    }
    return child.rect();
}

// A label's picture drawn partly past the label's edges, where the label clips it: only part of the mark shows.
inline void check_picture(const QLabel& label, std::vector<Finding>& found) {
    if (label.pixmap().isNull()) {
        return;
    }
    const QRect drawn = drawn_rect(label);
    if (!label.rect().contains(drawn)) {
        found.push_back({element_name(label), "cut",
                         fmt::format("picture drawn at {}x{}+{}+{} in {}x{}", drawn.width(), drawn.height(), drawn.x(),
                                     drawn.y(), label.width(), label.height())});
    }
}

// The rooms `control` draws text of its own in, under any children of its own layout: a button's label room, a
// self-drawn element's runs.
inline std::vector<QRect> own_text_rooms(const QWidget& control) {
    std::vector<QRect> rooms;
    if (const auto* painter = dynamic_cast<const kit::PaintedTextSource*>(&control); painter != nullptr) {
        for (const kit::PaintedText& run : painter->painted_texts()) {
            rooms.push_back(run.box);
        }
    } else if (qobject_cast<const QAbstractButton*>(&control) != nullptr && !shown_text(control).isEmpty()) {
        rooms.push_back(text_room(control));
    }
    return rooms;
}

// The box of the ink `control` paints itself (its text and icon, not its children) inside `room`: pixels that stand
// out from the room's most common colour. None when nothing is painted there.
inline std::optional<QRect> own_ink(QWidget& control, const QRect& room) {
    const qreal scale = control.devicePixelRatioF();
    QImage image((QSizeF(control.size()) * scale).toSize(), QImage::Format_ARGB32);
    image.setDevicePixelRatio(scale);
    image.fill(control.palette().color(QPalette::Window));
    control.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const QRect area = QRect((QPointF(room.topLeft()) * scale).toPoint(), (QSizeF(room.size()) * scale).toSize())
                           .intersected(image.rect());
    std::vector<readable::Rgb> pixels;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            pixels.push_back(rgb_of(image.pixel(x, y)));
        }
    }
    if (pixels.empty()) {
        return std::nullopt;
    }
    const readable::Rgb ground = readable::dominant_colour(pixels);
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Clearly apart from the ground: a glyph's body, not the faint edge of its smoothing.
            if (readable::contrast_ratio(rgb_of(image.pixel(x, y)), ground) >= 1.5) {
                ink |= QRect(x, y, 1, 1);
            }
        }
    }
    if (ink.isEmpty()) {
        return std::nullopt;
    }
    return QRect((QPointF(ink.topLeft()) / scale).toPoint(), (QSizeF(ink.size()) / scale).toSize());
}

// Inside a button or a kit element: a mark or label of its own layout drawn over the text the element paints itself.
inline void check_inside(QWidget& control, const std::vector<QWidget*>& laid, std::vector<Finding>& found) {
    if (laid.empty()) {
        return;
    }
    for (const QRect& room : own_text_rooms(control)) {
        const std::optional<QRect> ink = own_ink(control, room);
        if (!ink) {
            continue;
        }
        for (const QWidget* child : laid) {
            const QRect drawn = drawn_rect(*child).translated(child->pos());
            if (drawn.intersects(*ink)) {
                found.push_back({element_name(*child), "overlap",
                                 fmt::format("drawn at {}x{}+{}+{}, over the text of {} at {}x{}+{}+{}", drawn.width(),
                                             drawn.height(), drawn.x(), drawn.y(), element_name(control), ink->width(),
                                             ink->height(), ink->x(), ink->y())});
            }
        }
    }
}

// Every finding on the shown window `window` and the elements inside it.
inline std::vector<Finding> readability_findings(QWidget& window, const ReadabilityOptions& options = {}) {
    std::vector<Finding> found;
    if (options.screen && !readable::inside(box_of(window.frameGeometry()), box_of(*options.screen))) {
        found.push_back({element_name(window), "off-screen",
                         fmt::format("{}x{} at {},{} on a {}x{} screen", window.width(), window.height(), window.x(),
                                     window.y(), options.screen->width(), options.screen->height())});
    }
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QList<QWidget*> elements = window.findChildren<QWidget*>();
    elements.prepend(&window);
    for (QWidget* widget : elements) {
        // A dialog's elements are looked at in the dialog's own picture.
        if (widget != &window && (widget->window() != &window || !shows(*widget) || covered(*widget))) {
            continue;
        }
        if (widget != &window && !scrolled_by_parent(*widget) &&
            !readable::inside(box_of(widget->geometry()), box_of(widget->parentWidget()->rect()))) {
            const QRect g = widget->geometry();
            found.push_back({element_name(*widget), "outside",
                             fmt::format("{}x{} at {},{} in {} of {}x{}", g.width(), g.height(), g.x(), g.y(),
                                         element_name(*widget->parentWidget()), widget->parentWidget()->width(),
                                         widget->parentWidget()->height())});
        }
        if (QLayout* layout = widget->layout(); layout != nullptr) {
            std::vector<QWidget*> laid;
            laid_out_widgets(*layout, laid);
            for (std::size_t i = 0; i < laid.size(); ++i) {
                for (std::size_t j = i + 1; j < laid.size(); ++j) {
                    if (readable::overlap(box_of(laid[i]->geometry()), box_of(laid[j]->geometry()))) {
                        found.push_back({element_name(*laid[i]), "overlap", "covers " + element_name(*laid[j])});
                    }
                }
            }
            check_inside(*widget, laid, found);
        }
        if (const auto* label = qobject_cast<const QLabel*>(widget); label != nullptr) {
            check_picture(*label, found);
        }
        if (const auto* painter = dynamic_cast<const kit::PaintedTextSource*>(widget); painter != nullptr) {
            for (const kit::PaintedText& run : painter->painted_texts()) {
                check_seen(*widget, painted_seen(run), picture, window, found);
            }
        } else if (const auto* menu = qobject_cast<const QMenu*>(widget); menu != nullptr) {
            for (const kit::PaintedText& entry : menu_entries(*menu)) {
                TextSeen seen = painted_seen(entry);
                seen.text = "menu entry " + seen.text;
                check_seen(*widget, seen, picture, window, found);
            }
        } else if (const QString text = shown_text(*widget); !text.isEmpty()) {
            check_text(*widget, text, picture, window, found);
        }
    }
    return found;
}

// A finding the checks see and that is not mended yet: `state` and `detail` are parts of the finding's state and
// detail ("" matches any).
struct KnownFinding {
    std::string_view state;
    std::string_view id;
    std::string_view kind;
    std::string_view detail;
    std::string_view reason;
};

// The one list of findings let through, each with why (readability_known.cpp).
std::span<const KnownFinding> known_findings();

// The finding is listed in known_findings(); an id ending in "*" names every id it begins.
bool known(const Finding& finding, std::string_view state);

// The findings on `window` that kKnownFindings does not list, one per line, each with `state`.
inline std::string unexpected_findings(QWidget& window, std::string_view state,
                                       const ReadabilityOptions& options = {}) {
    std::string lines;
    for (const Finding& finding : readability_findings(window, options)) {
        if (!known(finding, state)) {
            lines += fmt::format("{} [{}] {}: {}\n", finding.id, state, finding.kind, finding.detail);
        }
    }
    return lines;
}

// Each shown top-level window of the application, the largest first.
inline std::vector<QWidget*> shown_windows() {
    std::vector<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            windows.push_back(window);
        }
    }
    std::sort(windows.begin(), windows.end(),
              [](const QWidget* a, const QWidget* b) { return a->width() * a->height() > b->width() * b->height(); });
    return windows;
}

}  // namespace halvet::ui::testing
