// The roster rows a reconciled timeline adds: labels, palette colours, refusals, on a real database file.
#include "app/core/store/authoritative_roster.h"

#include "app/core/tests/store/reconciliation_support.h"
#include "app/core/view_model/speaker_labels.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

namespace halvet::db {
namespace {

// Each case seeds roster rows, builds a timeline whose spans name the speakers, and materialises
// the roster from the two. Rows already present supply the taken labels, the known identities and
// the number of peers; speakers missing from them are appended with the next free label and a
// palette colour. Reading back the rows after the seeded ones shows what was added, or that a
// refusal added nothing. The label choice is also tested by itself, without a database.
struct Row {
    std::string cluster_sid;
    std::string label;
    std::string role = "peer";
};

// One span per entry, one after the other; an entry may name several speakers.
SpeakerTimelineSnapshot speaking(const std::vector<std::vector<std::string>>& turns) {
    std::vector<SpeakerSpanSpec> spans;
    // Spans touch and are 100 units long, so three turns give 0-100, 100-200 and 200-300, and the
    // single revision covers 0 to 300.
    std::uint64_t at = 0;
    for (const auto& ids : turns) {
        spans.push_back(test::span(at, at + 100, ids));
        at += 100;
    }
    return {{test::revision(1, 0, at, spans)}, {}};
}

// Labels follow the shared order from the given index: starting at 0 with a count of 7 gives old-0
// to old-6 labelled A to G.
std::vector<Row> peers_labelled(std::size_t from, std::size_t count) {
    std::vector<Row> rows;
    for (std::size_t i = from; i < from + count; ++i) {
        rows.push_back({"old-" + std::to_string(i), windows::shared::speaker_label_at(i)});
    }
    return rows;
}

class RosterTest : public test::ReconciliationStoreTest {
protected:
    // The rows go in as one transaction, so a failed insert does not leave part of the roster
    // behind. The fixed name and colour differ from what materialising writes, which makes seeded
    // rows easy to tell apart.
    void insert_rows(const std::vector<Row>& rows) {
        auto c = conn();
        auto txn = Transaction::begin(c, TransactionMode::Immediate);
        ASSERT_TRUE(txn.has_value());
        for (const Row& r : rows) {
            auto done = execute(c,
                                "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, "
                                "talk_pct, created_at, updated_at) VALUES (42, ?1, ?2, 'n', ?3, 7, 0, 0.0, 1, 1);",
                                r.cluster_sid, r.label, r.role);
            ASSERT_TRUE(done.has_value()) << done.error();
        }
        ASSERT_TRUE(txn->commit().has_value());
    }

    // "cluster_sid=label color name" of the rows added after the first `existing`.
    std::vector<std::string> added(std::size_t existing) {
        // Ordering by id gives insertion order, so skipping as many rows as were seeded leaves the
        // new ones, in the order they were added. The count passed in must therefore equal the
        // number of seeded rows.
        auto c = conn();
        auto stmt = c.prepare("SELECT cluster_sid, label, color, name, role FROM speakers ORDER BY id;");
        std::vector<std::string> out;
        std::size_t i = 0;
        EXPECT_TRUE(stmt.has_value());
        std::ignore = stmt->each([&] {
            if (i++ >= existing) {
                out.push_back(fmt::format("{}={} {:08X} {} {}", stmt->column_text(0), stmt->column_text(1),
                                          stmt->column_int64(2), stmt->column_text(3), stmt->column_text(4)));
            }
        });
        return out;
    }
};

TEST_F(RosterTest, MaterialisesMissingSpeakers) {
    struct Case {
        const char* name;
        std::vector<Row> existing;
        SpeakerTimelineSnapshot timeline;
        std::variant<std::vector<std::string>, std::string> expected;  // rows added, or the refusal
    };
    using Added = std::vector<std::string>;
    auto seven_peers = peers_labelled(0, 7);
    auto all_labels = peers_labelled(0, windows::shared::kSpeakerLabelCount);
    auto single_letters = peers_labelled(0, 26);
    // The colour index is the number of peers modulo eight, and rows with the role me do not
    // count. Seven peers put n1 on the eighth colour, and n2, with index 8, wraps to the first.
    // With 26 peers the index is 26 mod 8 = 2, the third colour, and the label after Z is AA. New
    // rows follow first appearance in the timeline, not the alphabet, so zed comes before alpha.
    // An id must not equal another speaker's label, because labels serve as keys too.
    const Case cases[] = {
        {"me without identity and one known peer",
         {{"", "我", "me"}, {"spk-a", "A"}},
         speaking({{"spk-a"}, {"spk-new"}}),
         Added{"spk-new=B 2BD5E4FF 发言人 B peer"}},
        {"only known identities", {{"spk-a", "A"}, {"spk-b", "B"}}, speaking({{"spk-b"}, {"spk-a"}}), Added{}},
        {"first occurrence orders the new rows, across a shared span",
         {},
         speaking({{"zed"}, {"alpha", "zed"}, {"mid"}}),
         Added{"zed=A FF6B5EFF 发言人 A peer", "alpha=B 2BD5E4FF 发言人 B peer", "mid=C BED628FF 发言人 C peer"}},
        {"the palette wraps after the eighth peer", seven_peers, speaking({{"n1"}, {"n2"}}),
         Added{"n1=H FDB5B3FF 发言人 H peer", "n2=I FF6B5EFF 发言人 I peer"}},
        {"a me row with an identity counts no peer",
         {{"me-voice", "我", "me"}},
         speaking({{"n1"}}),
         Added{"n1=A FF6B5EFF 发言人 A peer"}},
        {"two letters after Z", single_letters, speaking({{"n1"}}), Added{"n1=AA BED628FF 发言人 AA peer"}},
        {"every label taken", all_labels, speaking({{"n1"}}), "no unique stable speaker key remains"},
        {"an id equal to another speaker's label",
         {{"spk-c", "C"}},
         speaking({{"C"}}),
         "authoritative speaker identity \"C\" conflicts with an existing stable key"},
        {"a peer without identity keeps its key and counts as a peer",
         {{"", "A"}},
         speaking({{"n1"}}),
         Added{"n1=B 2BD5E4FF 发言人 B peer"}},
        {"a padded identity",
         {{"spk-a ", "A"}},
         speaking({{"n1"}}),
         "existing roster speaker identity must be non-empty canonical text"},
        {"a padded label",
         {{"spk-a", " A"}},
         speaking({{"n1"}}),
         "existing stable key speaker identity must be non-empty canonical text"},
        {"a repeated label", {{"x", "A"}, {"y", "A"}}, speaking({{"n1"}}), "duplicate existing stable key \"A\""},
        {"a repeated identity",
         {{"x", "A"}, {"x", "B"}},
         speaking({{"n1"}}),
         "duplicate existing speaker identity \"x\""},
        {"an unknown role", {{"x", "A", "host"}}, speaking({{"n1"}}), "invalid speaker roster role \"host\""},
        {"a padded timeline id",
         {},
         speaking({{"n1"}, {"n2 "}}),
         "authoritative timeline speaker identity must be non-empty canonical text"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Labels and colours depend on the rows already present, so each case starts from an empty
        // roster.
        TearDown();
        ReconciliationStoreTest::SetUp();
        insert_rows(k.existing);
        auto timeline = SpeakerTimeline::from_snapshot(k.timeline);
        // Building the timeline succeeds even for the padded id, so that refusal comes from the
        // materialising step.
        ASSERT_TRUE(timeline.has_value());
        auto c = conn();
        auto done = materialize_authoritative_timeline_roster_on(c, kId, *timeline);
        if (const auto* refusal = std::get_if<std::string>(&k.expected)) {
            ASSERT_FALSE(done.has_value());
            EXPECT_EQ(done.error(), *refusal);
            EXPECT_EQ(added(k.existing.size()), Added{});  // validation ends before the first insert
        } else {
            ASSERT_TRUE(done.has_value()) << done.error();
            EXPECT_EQ(added(k.existing.size()), std::get<Added>(k.expected));
        }
    }
}

TEST(MaterializedSpeakerLabel, FirstFreeInTheSharedOrder) {
    EXPECT_EQ(next_materialized_speaker_label({}), "A");
    // The first gap is used, so C is chosen even though D is already taken.
    EXPECT_EQ(next_materialized_speaker_label({"A", "B", "D"}), "C");
    // Neither of these keys is in the shared label order, so they take no label away.
    std::set<std::string, std::less<>> keys = {"我", "?"};
    for (std::size_t i = 0; i < windows::shared::kSpeakerLabelCount; ++i) {
        // Indexes 0 to 25 are A to Z and 26 is AA, so leaving out 27 keeps AB as the single free
        // label. Adding it as well leaves none.
        if (i != 27) {
            keys.insert(windows::shared::speaker_label_at(i));
        }
    }
    EXPECT_EQ(next_materialized_speaker_label(keys), "AB");
    keys.insert("AB");
    EXPECT_EQ(next_materialized_speaker_label(keys), std::nullopt);
}

}  // namespace
}  // namespace halvet::db
