/*
 * Turns a text role of the settings model into what a card shows: a theme colour, a painted label
 * or a pill tone. Painting resolves the role's colour, blends it over the theme background and
 * writes it as a style sheet, then leaves the role and opacity on the label as properties. The
 * theme-change callback reads those properties instead of captured values, so a label later
 * painted in another role keeps the newer one.
 */
#include "app/ui/settings/settings_text.h"

#include "app/ui/kit/style.h"

#include <QtWidgets/QLabel>

namespace halvet::ui {

QColor settings_role_color(settings::ColorRole role) {
    switch (role) {
        case settings::ColorRole::Foreground:
            return kit::role("foreground");
        case settings::ColorRole::Muted:
            return kit::role({"muted.foreground", "foreground"});
        case settings::ColorRole::Success:
            return kit::role({"base.green.text", "success.foreground", "foreground"});
        case settings::ColorRole::Warning:
            return kit::role({"base.yellow.text", "warning.foreground", "foreground"});
        case settings::ColorRole::Danger:
            return kit::role({"base.red.text", "danger.background", "foreground"});
    }
    // Reached when the value matches no case, so a label still gets a colour.
    return kit::role("foreground");
}

void paint_settings_text(QLabel& label, settings::ColorRole role, double opacity) {
    auto paint = [&label, role, opacity] {
        QColor color = settings_role_color(role);
        // Scales the alpha the theme colour already has: at opacity 0.5 an opaque colour ends at
        // 0.5 and one with alpha 0.8 at 0.4.
        color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
        // Faded as far as it still reads.
        color = kit::legible(kit::over(color, kit::role("background")));
        label.setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    };
    paint();
    label.setProperty("settings-role", static_cast<int>(role));
    // The flag keeps it to one registration per label. The callback calls this function again, so
    // without the flag each theme change would register one more.
    if (!label.property("settings-painted").toBool()) {
        label.setProperty("settings-painted", true);
        kit::on_style_change(&label, [&label] {
            const auto role_now = static_cast<settings::ColorRole>(label.property("settings-role").toInt());
            paint_settings_text(label, role_now, label.property("settings-opacity").toDouble());
        });
    }
    label.setProperty("settings-opacity", opacity);
}

QLabel* settings_text_label(QWidget* parent, int pixel_size, bool wrap) {
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setPixelSize(pixel_size);
    label->setFont(font);
    label->setWordWrap(wrap);
    return label;
}

kit::Tone settings_tone(settings::ColorRole role) {
    switch (role) {
        case settings::ColorRole::Success:
            return kit::Tone::Success;
        case settings::ColorRole::Warning:
            return kit::Tone::Warning;
        case settings::ColorRole::Danger:
            return kit::Tone::Error;
        // Foreground and Muted have no tone of their own and land here.
        default:
            return kit::Tone::Info;
    }
}

}  // namespace halvet::ui
