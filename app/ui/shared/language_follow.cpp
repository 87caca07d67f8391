/*
 * Keeps one process-wide list of text setters and the locale they last ran under.
 * on_language_change runs a setter and stores it; follow_language reruns the living ones once the
 * locale differs.
 */
#include "app/ui/shared/language_follow.h"

#include "app/core/i18n/i18n.h"

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace halvet::ui {

namespace {

struct Setter {
    QPointer<QObject> context;
    std::function<void()> apply;
};

struct Setters {
    std::vector<Setter> all;
    std::string seen_locale;
    // Setters of gone widgets are dropped once the list doubles: rows built and dropped add many.
    std::size_t prune_at = 256;
};

Setters& setters() {
    static Setters s;
    return s;
}

void drop_gone(Setters& s) {
    std::erase_if(s.all, [](const Setter& setter) { return setter.context.isNull(); });
}

}  // namespace

void on_language_change(QObject* context, std::function<void()> apply) {
    Setters& s = setters();
    // The first registration records the locale; otherwise the next follow_language would rerun
    // everything without a switch.
    if (s.seen_locale.empty()) {
        s.seen_locale = std::string(i18n::current_locale_code());
    }
    if (s.all.size() >= s.prune_at) {
        drop_gone(s);
        // With 300 survivors the next pruning comes at 600, so its cost stays small per
        // registration.
        s.prune_at = std::max<std::size_t>(256, 2 * s.all.size());
    }
    apply();
    s.all.push_back({QPointer<QObject>(context), std::move(apply)});
}

void follow_tooltip(QWidget& widget, std::string key) {
    on_language_change(&widget,
                       [&widget, key = std::move(key)] { widget.setToolTip(QString::fromStdString(i18n::tr(key))); });
}

void follow_language() {
    Setters& s = setters();
    const std::string_view now = i18n::current_locale_code();
    if (now == s.seen_locale) {
        return;
    }
    // Recorded before the setters run, so a nested follow_language call returns at once.
    s.seen_locale = std::string(now);
    drop_gone(s);
    // A setter may build widgets that register setters of their own.
    const std::vector<Setter> current = s.all;
    for (const Setter& setter : current) {
        // Tested again because an earlier setter in this loop may have deleted the widget.
        if (!setter.context.isNull()) {
            setter.apply();
        }
    }
}

}  // namespace halvet::ui
