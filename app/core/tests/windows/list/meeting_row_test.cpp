/*
 * Checks how list::meeting_row turns a stored meeting into the row shown in the list. One test
 * compares the fields of a fully filled record and of a nearly empty one; the other varies the
 * process locale against the locale passed in and expects the labels to follow the argument.
 */
#include "app/core/windows/main/list/meeting_row.h"

#include "app/core/i18n/i18n.h"
#include "app/core/tests/store/full_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

TEST(MeetingRow, ListsTheMeetingWithItsDateDurationAndModeLabelled) {
    i18n::set_locale("en-US");
    const PersistedSession record = test::full_record();
    SessionListItem row = list::meeting_row(record, "en-US");
    EXPECT_EQ(row.id, "42");
    EXPECT_EQ(row.date_label, "Mar 7");
    EXPECT_EQ(row.duration_label, "45m");
    EXPECT_EQ(row.mode_label, i18n::tr("list.face_to_face"));
    EXPECT_EQ(row.snippet, "Line one");
    EXPECT_EQ(row.speaker_count, 2u);
    EXPECT_FALSE(row.live);
    // The listed form of the record must give the same row as the full record, so the two
    // overloads cannot drift apart.
    EXPECT_EQ(row, list::meeting_row(ListedSession::of(record), "en-US"));

    // A date that does not parse is shown as it stands, and an unset duration reads "<1m" rather
    // than "0m".
    PersistedSession bare;
    bare.date = "someday";
    SessionListItem bare_row = list::meeting_row(bare, "en-US");
    EXPECT_EQ(bare_row.snippet, "");
    EXPECT_EQ(bare_row.duration_label, "<1m");
    EXPECT_EQ(bare_row.date_label, "someday");
    EXPECT_EQ(bare_row.mode_label, i18n::tr("list.translate"));
}

TEST(MeetingRow, LabelsInTheLocaleItIsGivenNotTheProcessOne) {
    struct Case {
        const char* ui_locale;  // the process's, which the row must not follow
        const char* locale;
        const char* date_label;
        const char* mode_label;
    };
    // The two locales differ in each case, so a label taken from the process locale fails. In the
    // last case both write the date alike, and only the mode label tells them apart.
    const Case cases[] = {
        {"en-US", "zh-CN", "3月7日", "面对面"},
        {"zh-CN", "en-US", "Mar 7", "Face-to-face"},
        {"en-US", "ja-JP", "3月7日", "対面"},
        {"ja-JP", "zh-TW", "3月7日", "面對面"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        i18n::set_locale(c.ui_locale);
        const SessionListItem row = list::meeting_row(test::full_record(), c.locale);
        EXPECT_EQ(row.date_label, c.date_label);
        EXPECT_EQ(row.mode_label, c.mode_label);
    }
    // The locale is process-wide, so the loop's last value would otherwise leak into later tests.
    i18n::set_locale("en-US");
}

}  // namespace
}  // namespace halvet
