/*
 * Runs parse_keystroke over two tables: texts that must give an exact QKeySequence, and texts that
 * must fail with an exact message. Each test walks its own table and puts the text at hand in the
 * failure trace, so a new parsing rule needs just a new row.
 */
#include "app/ui/shared/keystroke.h"

#include <gtest/gtest.h>

#include <string>

namespace halvet::ui {
namespace {

TEST(Keystroke, ParsesTheBindingTexts) {
    struct Case {
        const char* text;
        QKeySequence expected;
    };
    // The order of modifiers does not matter, "secondary" and "ctrl" both give Qt::CTRL, and "cmd"
    // and "super" both give Qt::META. A space starts the next stroke. A final dash after the
    // separator is the minus key, so "secondary--" is Ctrl and minus.
    const Case cases[] = {
        {"secondary-q", QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {"secondary-shift-n", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        {"shift-secondary-n", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        {"secondary-,", QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {"secondary-alt-p", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P)},
        {"cmd-h", QKeySequence(Qt::META | Qt::Key_H)},
        {"cmd-alt-h", QKeySequence(Qt::META | Qt::ALT | Qt::Key_H)},
        {"super-1", QKeySequence(Qt::META | Qt::Key_1)},
        {"ctrl-enter", QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {"escape", QKeySequence(Qt::Key_Escape)},
        {"up", QKeySequence(Qt::Key_Up)},
        {"shift-f1", QKeySequence(Qt::SHIFT | Qt::Key_F1)},
        {"f12", QKeySequence(Qt::Key_F12)},
        {"secondary--", QKeySequence(Qt::CTRL | Qt::Key_Minus)},
        {"-", QKeySequence(Qt::Key_Minus)},
        {"secondary-k secondary-s", QKeySequence(Qt::CTRL | Qt::Key_K, Qt::CTRL | Qt::Key_S)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_keystroke(c.text);
        // Stops the test here, because reading the value of a failed parse on the next line would
        // be undefined.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(*parsed, c.expected) << parsed->toString().toStdString();
    }
}

TEST(Keystroke, RefusesMalformedTextsWithTheReason) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Each message quotes the whole text, then the part refused. "ctrl-secondary-x" counts as a
    // repeat since both names mean one modifier. Names are case-sensitive. Five strokes are
    // refused because a QKeySequence holds at most four.
    const Case cases[] = {
        {"", "keystroke \"\": empty keystroke"},
        {"secondary", "keystroke \"secondary\": unknown key \"secondary\""},
        {"secondary-", "keystroke \"secondary-\": missing key"},
        {"secondary-shift-", "keystroke \"secondary-shift-\": missing key"},
        {"hyper-x", "keystroke \"hyper-x\": unknown modifier \"hyper\""},
        {"Secondary-x", "keystroke \"Secondary-x\": unknown modifier \"Secondary\""},
        {"secondary-secondary-x", "keystroke \"secondary-secondary-x\": repeated modifier \"secondary\""},
        {"ctrl-secondary-x", "keystroke \"ctrl-secondary-x\": repeated modifier \"secondary\""},
        {"secondary--x", "keystroke \"secondary--x\": empty modifier"},
        {"secondary-N", "keystroke \"secondary-N\": unknown key \"N\""},
        {"f0", "keystroke \"f0\": unknown key \"f0\""},
        {"f25", "keystroke \"f25\": unknown key \"f25\""},
        {"f01", "keystroke \"f01\": unknown key \"f01\""},
        {"secondary-k  secondary-s", "keystroke \"secondary-k  secondary-s\": empty keystroke"},
        {"a b c d e", "keystroke \"a b c d e\": more than four strokes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_keystroke(c.text);
        ASSERT_FALSE(parsed.has_value()) << parsed->toString().toStdString();
        EXPECT_EQ(parsed.error(), c.error);
    }
}

}  // namespace
}  // namespace halvet::ui
