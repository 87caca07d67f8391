/*
 * Seeds people and voiceprints straight into the database, then drives the settings view and reads
 * back what its registry shows. Edits go through the view's rename, remove and clear calls, while
 * the checks look at three places: the registry rows, the view's rename state and the log. The
 * view and the tests work on the same stored rows, so an insert made here appears at the next
 * registry read. Row order follows the stored update time, newest first, which is why each person
 * is given one.
 */
#include "app/core/i18n/i18n.h"
#include "app/core/tests/settings/settings_ground.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace halvet::test {
namespace {

class VoiceprintPageTest : public SettingsViewTest {
protected:
    void SetUp() override {
        // The base set-up runs first because the view and conn() used below come from the base
        // fixture.
        SettingsViewTest::SetUp();
        // The tests compare whole English sentences, so the locale is pinned.
        i18n::set_locale("en-US");
        m_db = conn();
    }

    // Adds one person with the given number of voiceprints and returns the row id. The update time
    // decides the place in the registry: 20 is listed above 10.
    std::int64_t person(const std::string& name, std::int64_t updated_at, int voiceprints) {
        exec(m_db,
             fmt::format("INSERT INTO persons (name, created_at, updated_at) VALUES ('{}', 1, {});", name, updated_at));
        // Read before the voiceprints go in: last_insert_rowid gives the latest insert on this
        // connection, so after the loop it would be a voiceprint's id.
        const std::int64_t id = m_db.last_insert_rowid();
        for (int i = 0; i < voiceprints; ++i) {
            // Doubled braces are literal to fmt, so the speaker column gets {"id":"x"} and the
            // only placeholder is the person id.
            exec(m_db, fmt::format("INSERT INTO voiceprints (person_id, speaker, source, dim, model, created_at, "
                                   "updated_at) VALUES ({}, '{{\"id\":\"x\"}}', 'mic', 3, 'm', 1, 1);",
                                   id));
        }
        return id;
    }

    // Reads the registry afresh on each call, so one comparison covers the names, their order and
    // which row is being edited, as in "Bo (editing)".
    std::vector<std::string> names() const {
        std::vector<std::string> shown;
        for (const auto& row : m_view->voiceprint_registry().rows) {
            shown.push_back(row.name + (row.editing ? " (editing)" : ""));
        }
        return shown;
    }

    db::Connection m_db;
};

TEST_F(VoiceprintPageTest, RegistryRowsCountsIdsAndTheEmptyLine) {
    auto empty = m_view->voiceprint_registry();
    EXPECT_EQ(empty.empty_text, "No one remembered yet. Name a speaker during a meeting to remember them.");
    EXPECT_FALSE(empty.has_clear_all());

    const std::int64_t ada = person("Ada", 10, 2);
    const std::int64_t bo = person("Bo", 20, 0);
    auto shown = m_view->voiceprint_registry();
    ASSERT_EQ(shown.rows.size(), 2u);
    EXPECT_TRUE(shown.empty_text.empty());
    EXPECT_TRUE(shown.has_clear_all());
    // Bo was inserted second but has the later time, 20 against 10, so Bo comes first. Having no
    // voiceprints does not hide the row.
    EXPECT_EQ(shown.rows[0].person_id, bo);
    EXPECT_EQ(shown.rows[0].count_line, "0 voiceprint(s)");
    EXPECT_EQ(shown.rows[1].count_line, "2 voiceprint(s)");
    // The element ids carry the database id, not the row position, so they stay with the person
    // when the order changes.
    EXPECT_EQ(shown.rows[1].rename_id, fmt::format("vp-rename-{}", ada));
    EXPECT_EQ(shown.rows[1].delete_id, fmt::format("vp-del-{}", ada));
    EXPECT_EQ(shown.rows[1].save_id, fmt::format("vp-save-{}", ada));
    EXPECT_EQ(shown.rows[1].cancel_id, fmt::format("vp-cancel-{}", ada));
}

TEST_F(VoiceprintPageTest, RenameEditsOneRowTrimsAndMovesItToTheTop) {
    const std::int64_t ada = person("Ada", 10, 1);
    const std::int64_t bo = person("Bo", 20, 1);
    m_view->begin_person_rename(ada, "Ada");
    m_view->begin_person_rename(bo, "Bo");
    EXPECT_EQ(m_view->state().person_rename_text, "Bo") << "the second rename discards the first edit";
    EXPECT_EQ(names(), (std::vector<std::string>{"Bo (editing)", "Ada"}));

    m_view->begin_person_rename(ada, "Ada");
    m_view->set_person_rename_text("  Ada Lovelace  ");
    // Ada is stored with time 10 and Bo with 20. The save has to stamp a later time for Ada to
    // move to the top, and this value is far above both.
    m_now = 1'800'000'000;
    m_view->save_person_rename();
    EXPECT_FALSE(m_view->state().renaming_person);
    EXPECT_EQ(names(), (std::vector<std::string>{"Ada Lovelace", "Bo"}));

    m_view->begin_person_rename(bo, "Bo");
    m_view->set_person_rename_text("   ");
    m_view->save_person_rename();
    EXPECT_FALSE(m_view->state().renaming_person) << "a blank name ends the edit";
    // The old name and the order both stay, so a blank save has not touched Bo's update time
    // either.
    EXPECT_EQ(names(), (std::vector<std::string>{"Ada Lovelace", "Bo"}));

    m_view->begin_person_rename(bo, "Bo");
    m_view->set_person_rename_text("Bob");
    m_view->cancel_person_rename();
    EXPECT_EQ(names(), (std::vector<std::string>{"Ada Lovelace", "Bo"}));
    // None of these paths counts as a failure, neither the blank name nor the cancel.
    EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(VoiceprintPageTest, FailedRenameAndRemovalAreLoggedAndTheRegistryTellsTheRest) {
    const std::int64_t ada = person("Ada", 10, 1);
    // Makes an UPDATE of a person fail with an error while reads still work, so the registry can
    // be checked after the failed save.
    exec(m_db, "CREATE TRIGGER hold_names BEFORE UPDATE ON persons BEGIN SELECT RAISE(ABORT, 'held'); END;");
    m_view->begin_person_rename(ada, "Ada");
    m_view->set_person_rename_text("Eve");
    m_view->save_person_rename();
    // The plain "Ada" shows two things: the old name is kept, and the failed save has ended the
    // edit.
    EXPECT_EQ(names(), std::vector<std::string>{"Ada"});
    ASSERT_EQ(m_log.lines().size(), 1u);
    // Only the prefix is compared, as the database's own error text follows it. For id 1 it reads
    // "rename person 1: rename person 1: ".
    EXPECT_TRUE(m_log.lines()[0].starts_with(fmt::format("rename person {}: rename person {}: ", ada, ada)))
        << m_log.lines()[0];

    // SQLite triggers fire per row, so this one needs the single voiceprint Ada was given; with
    // none, the removal would not be held.
    exec(m_db, "CREATE TRIGGER hold_vp BEFORE DELETE ON voiceprints BEGIN SELECT RAISE(ABORT, 'held'); END;");
    m_view->remove_person(ada);
    EXPECT_EQ(names(), std::vector<std::string>{"Ada"}) << "the person stays when the voiceprints stay";
    m_view->clear_persons();
    EXPECT_EQ(names(), std::vector<std::string>{"Ada"});
    ASSERT_EQ(m_log.lines().size(), 3u);
    EXPECT_TRUE(m_log.lines()[1].starts_with(fmt::format("delete person {}: delete voiceprints of {}: ", ada, ada)));
    EXPECT_TRUE(m_log.lines()[2].starts_with("clear persons: clear voiceprints: "));
}

TEST_F(VoiceprintPageTest, RemoveOneThenClearAllWhileEditingKeepsTheEditMark) {
    const std::int64_t ada = person("Ada", 10, 2);
    person("Bo", 20, 1);
    const std::int64_t cy = person("Cy", 30, 0);
    m_view->remove_person(cy);
    EXPECT_EQ(names(), (std::vector<std::string>{"Bo", "Ada"}));
    // Two of Ada's and one of Bo's remain; Cy had none.
    EXPECT_EQ(scalar(m_db, "SELECT COUNT(*) FROM voiceprints;"), 3);

    m_view->begin_person_rename(ada, "Ada");
    m_view->clear_persons();
    // Clearing removes the rows but not the rename state, which still names Ada's id although no
    // row is left to show it.
    EXPECT_EQ(m_view->state().renaming_person, ada);
    EXPECT_FALSE(m_view->voiceprint_registry().empty_text.empty());
    EXPECT_EQ(scalar(m_db, "SELECT COUNT(*) FROM voiceprints;"), 0);
}

TEST_F(VoiceprintPageTest, TheRememberSwitchChangesOnlyThePreference) {
    person("Ada", 10, 1);
    // The page is found by its position, so a page added before it shifts this index.
    auto page = m_view->pages()[3];
    ASSERT_EQ(page.groups.size(), 1u);
    EXPECT_EQ(page.groups[0].title, "Cross-meeting recognition");
    // std::get throws if the first item is not a switch, which fails the test. Calling write
    // stands for the user flipping it.
    std::get<settings::SwitchItem>(page.groups[0].items[0]).write(false);
    EXPECT_FALSE(m_prefs->prefs().remember_voiceprints);
    EXPECT_EQ(std::get<settings::CustomItem>(m_view->pages()[3].groups[0].items[1]).kind, "voiceprint-registry");
    EXPECT_EQ(names(), std::vector<std::string>{"Ada"});
}

}  // namespace
}  // namespace halvet::test
