// Meeting audio folders on a temporary home: the four places and their lookup order, Documents folder names, the
// rename after a title change and the legacy move, with a real database for the meeting list.
#include "app/core/store/audio_dirs.h"

#include "app/core/i18n/i18n.h"
#include "app/core/store/db.h"
#include "app/core/store/persisted_session.h"
#include "app/core/tests/store_home_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

namespace halvet::db {
namespace {

namespace fs = std::filesystem;

// Tests build real folders and files under a temporary home, call the lookup, rename or move
// functions, and check what is then on disk. Folders in the data directory are named by the
// meeting id alone, while those in Documents carry date, title and a closing " #id", so only the
// latter follow a title change. Meetings that the legacy move needs are inserted as database rows
// first, because the id the database assigns becomes part of the folder names. Moves and renames
// that fail are expected to leave the folder in place and log a warning, which the tests search
// for.
class AudioDirsTest : public test::StoreHomeTest {
protected:
    // The locale is process-wide, so it is put back here even if a test stops early while another
    // language is set.
    void TearDown() override {
        i18n::set_locale("en-US");
        StoreHomeTest::TearDown();
    }

    fs::path place(std::string_view folder, std::string_view id) const {
        return m_data_dir / std::string(folder) / std::string(id);
    }

    // The track is a few bytes of text; these tests look at where the file is, not at its audio.
    // Without a track the folder stays empty, which is the case the legacy move leaves alone.
    static fs::path make_folder(const fs::path& path, bool with_track = true) {
        fs::create_directories(path);
        if (with_track) {
            std::ofstream(path / "self.flac") << "audio";
        }
        return path;
    }

    static void make_file(const fs::path& path) {
        // Opening an output stream does not create missing directories, so the parent is made
        // first.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }

    std::string add_session(std::string title, std::string date, std::int64_t created_at) {
        PersistedSession r;
        // The row's id is not known until after the insert, so the stored JSON carries 0 and
        // callers use the returned row id.
        r.id = "0";
        r.title = std::move(title);
        r.date = std::move(date);
        auto c = conn();
        auto done = execute(c,
                            "INSERT INTO sessions (title, date, data, search_text, created_at, updated_at) VALUES "
                            "(?1, ?2, ?3, '', ?4, ?4);",
                            r.title, r.date, json::write_compact(r), created_at);
        EXPECT_TRUE(done.has_value()) << done.error();
        // The last row id belongs to a connection, so it is read from the one that did the insert.
        return std::to_string(c.last_insert_rowid());
    }

    // Despite the parameter's name, the text may stand anywhere in a logged line.
    bool warned(std::string_view prefix) const {
        auto lines = warnings();
        return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(prefix) != std::string::npos; });
    }
};

TEST_F(AudioDirsTest, FolderNamesCleanTitleAndDate) {
    struct Case {
        std::string locale, title, date, expected;
    };
    std::string eighty(80, 'x');
    // Slash, backslash and colon each turn into a dash, so "Q3/Q4: plan" gives "Q3-Q4- plan". The
    // title is cut to 60 characters: 59 x's and three Japanese characters keep the first of the
    // three. The string with control characters is split into pieces because d and e are hex
    // digits and would otherwise be read as part of the escape before them. A title with nothing
    // left after cleaning falls back to a localised word.
    const std::vector<Case> cases = {
        {"en-US", "Q3/Q4: plan", "2026-12-12", "2026-12-12 Q3-Q4- plan #7"},
        {"en-US", eighty, "2026-12-12", "2026-12-12 " + std::string(60, 'x') + " #7"},
        // Control characters are dropped before the 60 are counted; multi-byte characters count once.
        {"en-US",
         "a\tb\nc\x7f"
         "d\xc2\x85"
         "e",
         "2026-12-12", "2026-12-12 abcde #7"},
        {"en-US", std::string(59, 'x') + "日本語", "2026-12-12", "2026-12-12 " + std::string(59, 'x') + "日 #7"},
        {"en-US", "  Weekly  ", "2026-12-12", "2026-12-12 Weekly #7"},
        {"en-US", "", "2026-12-12", "2026-12-12 Session #7"},
        {"en-US", "   ", "2026-12-12", "2026-12-12 Session #7"},
        {"en-US", "\t\n\x01", "2026-12-12", "2026-12-12 Session #7"},
        {"ja-JP", "", "2026-12-12", "2026-12-12 セッション #7"},
        {"zh-CN", "", "2026-12-12", "2026-12-12 会话 #7"},
        {"zh-TW", "", "2026-12-12", "2026-12-12 會話 #7"},
        // An imported date is outside input: it must not add path components.
        {"en-US", "Plan", "a/b", "a-b Plan #7"},
        {"en-US", "Plan", "../x", "..-x Plan #7"},
        {"en-US", "Plan", "c:\\d\n", "c--d Plan #7"},
    };
    for (const auto& c : cases) {
        // The fallback word is looked up when the name is built, so the locale must be set before
        // the call.
        i18n::set_locale(c.locale);
        EXPECT_EQ(audio_dir_name("7", c.title, c.date), c.expected) << c.locale << " " << c.title << " " << c.date;
    }
    i18n::set_locale("en-US");
    auto target = documents_audio_target(m_documents, "7", "Plan", "../x");
    ASSERT_TRUE(target.has_value());
    // The target is still a direct child of Documents: the slash in "../x" was replaced, so the
    // date cannot lead out of the folder.
    EXPECT_EQ(target->parent_path(), m_documents);
}

TEST_F(AudioDirsTest, LookupOrderAndDocumentsNameMatching) {
    // Meeting 1 is in two places and meeting 2 in two others, so the results show managed before
    // private and private before Documents.
    make_folder(place("managed-sessions", "1"));
    make_folder(place("private-sessions", "1"));
    make_folder(place("private-sessions", "2"));
    make_folder(m_documents / "2026-12-12 Weekly #2");
    make_folder(m_documents / "2026-12-12 Weekly #3");
    EXPECT_EQ(find_session_audio_dir("1"), place("managed-sessions", "1"));
    EXPECT_EQ(find_session_audio_dir("2"), place("private-sessions", "2"));
    EXPECT_EQ(find_session_audio_dir("3"), m_documents / "2026-12-12 Weekly #3");
    // Meeting 3 was just found in Documents; adding a folder under sessions takes precedence over
    // it.
    make_folder(place("sessions", "3"));
    EXPECT_EQ(find_session_audio_dir("3"), place("sessions", "3"));
    EXPECT_EQ(find_session_audio_dir("4"), std::nullopt);

    // Near misses for id 7: "#17" ends in 7 but is another id, "Budget#7" lacks the space before
    // the mark, "Notes #7" is a file, and the last name is not valid UTF-8.
    make_folder(m_documents / "2026-12-12 Weekly #17");
    make_folder(m_documents / "Budget#7");
    make_file(m_documents / "Notes #7");
    make_folder(m_documents / "bad \xff #7");
    EXPECT_EQ(find_documents_audio_dir(m_documents, "7"), std::nullopt);
    make_folder(m_documents / "2026-12-12 Weekly #7");
    EXPECT_EQ(find_documents_audio_dir(m_documents, "7"), m_documents / "2026-12-12 Weekly #7");
    // A Documents folder that does not exist counts as no match rather than a failure.
    EXPECT_EQ(find_documents_audio_dir(m_root / "missing", "7"), std::nullopt);
}

TEST_F(AudioDirsTest, RefusedIdsBuildNoPathAndFindNothing) {
    // "-1" is the all-meetings chat scope; "" and ".." would make a place's root or its parent the folder.
    make_folder(m_documents / "x #-1");
    make_folder(m_documents / "x #");
    // Only a plain positive decimal id is accepted. "007", "+7" and "7 " would be read as 7 by a
    // lenient parser, giving one meeting several spellings. The two folders made above would match
    // "-1" and the empty id if lookups compared just the ending.
    for (std::string_view id : {"", "0", "-1", "..", "007", "+7", "7 ", "abc"}) {
        EXPECT_FALSE(managed_audio_dir(id).has_value()) << id;
        EXPECT_FALSE(private_audio_dir(id).has_value()) << id;
        EXPECT_FALSE(legacy_audio_dir(id).has_value()) << id;
        EXPECT_FALSE(managed_session_audio_dir(id).has_value()) << id;
        EXPECT_EQ(find_session_audio_dir(id), std::nullopt) << id;
        EXPECT_EQ(find_documents_audio_dir(m_documents, id), std::nullopt) << id;
        EXPECT_EQ(documents_audio_target(m_documents, id, "t", "d"), std::nullopt) << id;
    }
    // The managed lookup creates folders for valid ids, so this shows that a refused id stops it
    // before even the parent is made.
    EXPECT_FALSE(fs::exists(m_data_dir / "managed-sessions"));

    auto made = managed_session_audio_dir("5");
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_TRUE(fs::is_directory(place("managed-sessions", "5")));
    // The created folder gives its owner full access and group and others none. Masking with
    // perms::all leaves out the special mode bits.
    EXPECT_EQ(fs::status(*made).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AudioDirsTest, RenameFollowsTitleOnlyInDocuments) {
    make_folder(m_documents / "2026-12-12 Weekly #7");
    sync_audio_dir_name("7", "Q3/Q4: plan", "2026-12-12");
    EXPECT_TRUE(fs::exists(m_documents / "2026-12-12 Q3-Q4- plan #7" / "self.flac"));
    EXPECT_FALSE(fs::exists(m_documents / "2026-12-12 Weekly #7"));

    // A private folder is named by its id, so a new title changes nothing, and the meeting must
    // not gain a folder in Documents either.
    make_folder(place("private-sessions", "8"));
    sync_audio_dir_name("8", "New", "2026-12-12");
    EXPECT_TRUE(fs::exists(place("private-sessions", "8")));
    EXPECT_FALSE(fs::exists(m_documents / "2026-12-12 New #8"));

    // A target name taken (here by a file, which lookups pass over) keeps the old name and is logged.
    make_folder(m_documents / "2026-12-12 Old #9");
    make_file(m_documents / "2026-12-12 Taken #9");
    sync_audio_dir_name("9", "Taken", "2026-12-12");
    EXPECT_TRUE(fs::exists(m_documents / "2026-12-12 Old #9" / "self.flac"));
    EXPECT_TRUE(warned("rename audio dir " + (m_documents / "2026-12-12 Old #9").string()));
}

TEST_F(AudioDirsTest, LegacyMoveLeavesEmptyAndAlreadyMovedFolders) {
    std::string moved = add_session("Moved", "2024-05-01", 100);
    std::string empty = add_session("Empty", "2024-05-01", 200);
    std::string has_docs = add_session("Docs", "2024-05-01", 300);
    // Because this move fails before the others are tried, the test also shows that one failure
    // does not end the run.
    std::string blocked = add_session("Blocked", "2024-05-01", 400);  // newest: tried first
    make_folder(place("sessions", moved));
    make_folder(place("sessions", empty), false);
    make_folder(place("sessions", has_docs));
    // The meeting already has a Documents folder, so the legacy one stays where it is and neither
    // is merged or overwritten.
    make_folder(m_documents / ("2024-05-01 Docs #" + has_docs));
    make_folder(place("sessions", blocked));
    // A file with the target's name is not a folder lookups find, and the rename onto it fails.
    make_file(m_documents / ("2024-05-01 Blocked #" + blocked));

    std::atomic<bool> started{false};
    std::promise<void> done;
    // The shared flag lets the first call start the move; the second finds it set and must do
    // nothing, so its callback fails the test if it runs.
    schedule_legacy_audio_migration_once(started, m_documents, [&] { done.set_value(); });
    schedule_legacy_audio_migration_once(started, m_documents, [] { ADD_FAILURE() << "second move started"; });
    // The folders may be checked only after the completion callback has run. The time limit turns
    // a callback that never comes into a failure instead of a hang.
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    EXPECT_TRUE(fs::exists(m_documents / ("2024-05-01 Moved #" + moved) / "self.flac"));
    EXPECT_FALSE(fs::exists(place("sessions", moved)));
    EXPECT_TRUE(fs::is_directory(place("sessions", empty)));
    EXPECT_TRUE(fs::exists(place("sessions", has_docs) / "self.flac"));
    EXPECT_TRUE(fs::exists(place("sessions", blocked) / "self.flac"));
    EXPECT_TRUE(warned("audio migration " + place("sessions", blocked).string()));
}

}  // namespace
}  // namespace halvet::db
