// The language check: after a switch of the interface language, the texts a person sees in the open windows are
// walked and each one in another language is reported, with its element. A text of another language is one of the
// other catalogues' texts (placeholders standing for any text) that no text of the current language's catalogue
// matches. User data a test knows of (meeting titles) is left out.
//
//   LanguageCheck check("ja-JP");
//   std::vector<std::string> stale = check.stale_texts(visible_texts(), {"Budget review"});
//   EXPECT_TRUE(stale.empty()) << join(stale);
#pragma once

#include "app/core/i18n/catalogue.h"
#include "app/ui/main/detail/saved_atoms.h"

#include <QtCore/QRegularExpression>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::ui::testing {

// One text a person sees, and the element that shows it.
struct ShownText {
    QString element;  // the nearest element id up the tree, and the widget's class
    QString text;
};

// The ids of `widget` and its ancestors up to its window, innermost first, for a failure message.
inline QString element_path(const QWidget& widget) {
    QString path = QString::fromLatin1(widget.metaObject()->className());
    for (const QWidget* at = &widget; at != nullptr; at = at->isWindow() ? nullptr : at->parentWidget()) {
        if (at->objectName().startsWith("hv-") || at->objectName().startsWith("settings-")) {
            return at->objectName() + " (" + path + ")";
        }
    }
    return path;
}

// Every text the visible widgets of the visible top-level windows show: labels (an elided label's whole text),
// button texts, placeholders, items of lists, boxes and tabs, tooltips, accessible names and window titles.
inline std::vector<ShownText> visible_texts() {
    std::vector<ShownText> texts;
    const auto add = [&](const QWidget& widget, const QString& text) {
        if (!text.trimmed().isEmpty()) {
            texts.push_back({element_path(widget), text});
        }
    };
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible()) {
            continue;
        }
        add(*top, top->windowTitle());
        QList<QWidget*> widgets = top->findChildren<QWidget*>();
        widgets.prepend(top);
        for (QWidget* widget : widgets) {
            if (!widget->isVisible()) {
                continue;
            }
            add(*widget, widget->toolTip());
            add(*widget, widget->accessibleName());
            if (auto* elided = qobject_cast<ElidedLabel*>(widget)) {
                add(*widget, elided->full_text());
            } else if (auto* label = qobject_cast<QLabel*>(widget)) {
                add(*widget, label->text());
            } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                add(*widget, button->text());
            } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
                add(*widget, line->placeholderText());
            } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
                add(*widget, plain->placeholderText());
            } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
                add(*widget, rich->placeholderText());
            } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
                for (int i = 0; i < box->count(); ++i) {
                    add(*widget, box->itemText(i));
                }
            } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
                for (int i = 0; i < list->count(); ++i) {
                    add(*widget, list->item(i)->text());
                }
            } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
                for (int i = 0; i < tabs->count(); ++i) {
                    add(*widget, tabs->tabText(i));
                }
            }
        }
    }
    return texts;
}

class LanguageCheck {
public:
    explicit LanguageCheck(std::string_view new_locale) {
        const i18n::Catalogue& cat = i18n::catalogue();
        std::set<QString> current;
        std::vector<QRegularExpression> current_patterns;
        for (std::string_view key : cat.keys(new_locale)) {
            const QString text = QString::fromUtf8(*cat.translate(new_locale, key));
            current.insert(bare(text));
            if (auto p = pattern(bare(text))) {
                current_patterns.push_back(*p);
            }
        }
        for (std::string_view locale : cat.available_locales()) {
            if (locale == new_locale) {
                continue;
            }
            for (std::string_view key : cat.keys(locale)) {
                const QString shown = bare(QString::fromUtf8(*cat.translate(locale, key)));
                const bool shared =
                    current.contains(shown) ||
                    std::ranges::any_of(current_patterns, [&](const auto& p) { return p.match(shown).hasMatch(); });
                if (auto p = pattern(shown); p && !shared) {
                    m_old.push_back({.key = QString::fromUtf8(locale) + " " + QString::fromUtf8(key), .pattern = *p});
                }
            }
        }
    }

    // "element: "text" (locale key)" for every shown text in another language, once each.
    std::vector<std::string> stale_texts(const std::vector<ShownText>& shown,
                                         const std::set<QString>& user_data) const {
        std::vector<std::string> stale;
        std::set<std::string> seen;
        for (const ShownText& text : shown) {
            const QString plain = bare(text.text);
            // One character is a mark (a speaker's initial, a language glyph), not a word of a language.
            if (user_data.contains(plain) || plain.toUcs4().size() <= 1) {
                continue;
            }
            for (const Old& old : m_old) {
                if (old.pattern.match(plain).hasMatch()) {
                    std::string line = (text.element + ": \"" + text.text + "\" (" + old.key + ")").toStdString();
                    if (seen.insert(line).second) {
                        stale.push_back(std::move(line));
                    }
                    break;
                }
            }
        }
        return stale;
    }

private:
    struct Old {
        QString key;
        QRegularExpression pattern;
    };

    // The text without the marks the views put around catalogue texts: "+ Tag", "Title…", "Name:".
    static QString bare(const QString& text) {
        QString t = text.trimmed();
        for (const QString& prefix : {QStringLiteral("+ "), QStringLiteral("+")}) {
            if (t.startsWith(prefix)) {
                t = t.mid(prefix.size()).trimmed();
            }
        }
        for (const QString& suffix : {QStringLiteral("…"), QStringLiteral("..."), QStringLiteral(":"),
                                      QStringLiteral("："), QStringLiteral("▾")}) {
            if (t.endsWith(suffix)) {
                t.chop(suffix.size());
                t = t.trimmed();
            }
        }
        return t;
    }

    // The whole text, each "%{name}" standing for any text; none when too little of it is fixed to tell it from
    // user data ("%{n}s").
    static std::optional<QRegularExpression> pattern(const QString& text) {
        static const QRegularExpression placeholder(QStringLiteral("%\\{[^}]*\\}"));
        QString expression;
        qsizetype fixed = 0;
        bool open = false;
        qsizetype at = 0;
        for (auto it = placeholder.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const QString literal = text.mid(at, match.capturedStart() - at);
            expression += QRegularExpression::escape(literal) + ".*";
            fixed += literal.trimmed().size();
            open = true;
            at = match.capturedEnd();
        }
        const QString rest = text.mid(at);
        expression += QRegularExpression::escape(rest);
        fixed += rest.trimmed().size();
        if (fixed == 0 || (open && fixed < 4)) {
            return std::nullopt;
        }
        return QRegularExpression(QRegularExpression::anchoredPattern(expression),
                                  QRegularExpression::DotMatchesEverythingOption);
    }

    std::vector<Old> m_old;
};

}  // namespace halvet::ui::testing
