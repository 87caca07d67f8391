/*
 * Exercises listing, renaming and removing persons together with the voiceprints that belong to
 * them. Rows are planted with plain SQL through a connection held by the fixture, the registry
 * functions are then called without a connection argument, and the outcome is read back through
 * SQL or the listing. Failures in the middle of a removal are forced with a trigger that aborts
 * deletes on the voiceprints table.
 */
#include "app/core/store/person_registry.h"

#include "app/core/tests/store/test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace halvet::test {
namespace {

class PersonRegistryTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_conn = conn();
    }

    // The name is pasted into the SQL text, so it must not contain a single quote. created_at is
    // fixed at 1 because only updated_at matters for the order of the listing.
    std::int64_t person(const std::string& name, std::int64_t updated_at) {
        exec(m_conn,
             fmt::format("INSERT INTO persons (name, created_at, updated_at) VALUES ('{}', 1, {});", name, updated_at));
        return m_conn.last_insert_rowid();
    }

    // The speaker text is bound as a parameter, which lets the tests store JSON, or text that is
    // no JSON at all, without escaping.
    std::int64_t voiceprint(std::int64_t person_id, const std::string& speaker) {
        auto stmt = m_conn.prepare(
            "INSERT INTO voiceprints (person_id, speaker, source, dim, model, created_at, updated_at) "
            "VALUES (?1, ?2, 'mic', 3, 'm', 1, 1);");
        EXPECT_TRUE(stmt && stmt->run_with(person_id, speaker));
        return m_conn.last_insert_rowid();
    }

    std::string speaker_of(std::int64_t voiceprint_id) {
        return text(m_conn, fmt::format("SELECT speaker FROM voiceprints WHERE id = {};", voiceprint_id));
    }

    db::Connection m_conn;
};

TEST_F(PersonRegistryTest, ListsNewestFirstWithVoiceprintCountsAndZeroForNone) {
    const std::int64_t ada = person("Ada", 10);
    const std::int64_t bo = person("Bo", 30);
    const std::int64_t cy = person("Cy", 10);
    voiceprint(ada, "{}");
    voiceprint(ada, "{}");
    voiceprint(bo, "{}");

    auto listed = db::list_persons();
    ASSERT_TRUE(listed) << listed.error();
    // Bo leads with stamp 30. Cy and Ada tie at 10, and the later row comes first. Cy has no
    // voiceprints and must still appear, with count 0.
    EXPECT_EQ(*listed, (std::vector<db::PersonEntry>{{bo, "Bo", 1}, {cy, "Cy", 0}, {ada, "Ada", 2}}));
}

TEST_F(PersonRegistryTest, RenameTrimsStampsAndRewritesEachReadableVoiceprint) {
    const std::int64_t ada = person("Ada", 10);
    const std::int64_t other = person("Other", 50);
    const std::int64_t good = voiceprint(ada, R"({"id":"old","name":"Ada","dim":3})");
    const std::int64_t broken = voiceprint(ada, "not json");
    const std::int64_t foreign = voiceprint(other, R"({"id":"x","name":"Other"})");
    // The clock that the rename stamps with, far above the 50 of the other person, so Ada can only
    // reach the top through a new updated_at.
    m_now = 1'800'000'000;

    ASSERT_TRUE(db::rename_person(ada, "  Ada Lovelace \t"));

    EXPECT_EQ(text(m_conn, fmt::format("SELECT name FROM persons WHERE id = {};", ada)), "Ada Lovelace");
    // The id is rebuilt from the person's and the voiceprint's row ids and the name replaced,
    // while dim and the key order stay. Doubled braces are fmt's escape for single ones.
    EXPECT_EQ(speaker_of(good), fmt::format(R"({{"id":"vp-{}-{}","name":"Ada Lovelace","dim":3}})", ada, good));
    EXPECT_EQ(speaker_of(broken), "not json");
    EXPECT_EQ(speaker_of(foreign), R"({"id":"x","name":"Other"})");
    auto listed = db::list_persons();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->front().id, ada) << "the renamed person moves to the top";
}

TEST_F(PersonRegistryTest, BlankNameIsRefusedAndChangesNothing) {
    const std::int64_t ada = person("Ada", 10);
    EXPECT_EQ(db::rename_person(ada, "   ").error(), "empty person name");
    EXPECT_EQ(text(m_conn, fmt::format("SELECT name FROM persons WHERE id = {};", ada)), "Ada");
}

TEST_F(PersonRegistryTest, RemovalDeletesVoiceprintsFirstAndKeepsThePersonWhenThatFails) {
    const std::int64_t ada = person("Ada", 10);
    const std::int64_t bo = person("Bo", 10);
    voiceprint(ada, "{}");
    voiceprint(bo, "{}");

    ASSERT_TRUE(db::delete_person(ada));
    EXPECT_EQ(scalar(m_conn, "SELECT COUNT(*) FROM persons;"), 1);
    EXPECT_EQ(scalar(m_conn, "SELECT COUNT(*) FROM voiceprints;"), 1);

    // From here on each delete of a voiceprint row aborts, and the trigger's text "held" ends up
    // as the tail of the reported error.
    exec(m_conn, "CREATE TRIGGER keep_vp BEFORE DELETE ON voiceprints BEGIN SELECT RAISE(ABORT, 'held'); END;");
    auto refused = db::delete_person(bo);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format("delete voiceprints of {}: held", bo));
    // Bo is still there: the failed voiceprint delete must not leave the person removed.
    EXPECT_EQ(scalar(m_conn, "SELECT COUNT(*) FROM persons;"), 1);

    auto clear = db::clear_persons();
    ASSERT_FALSE(clear);
    EXPECT_EQ(clear.error(), "clear voiceprints: held");
    EXPECT_EQ(scalar(m_conn, "SELECT COUNT(*) FROM persons;"), 1);

    exec(m_conn, "DROP TRIGGER keep_vp;");
    ASSERT_TRUE(db::clear_persons());
    // Counts cannot be negative, so a sum of 0 proves both tables empty.
    EXPECT_EQ(scalar(m_conn, "SELECT COUNT(*) FROM persons;") + scalar(m_conn, "SELECT COUNT(*) FROM voiceprints;"), 0);
}

}  // namespace
}  // namespace halvet::test
