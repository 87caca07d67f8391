/*
 * Builds a SQLite store with one voice profile in it. `write_older_store` has `voice_profile`
 * synthesize a short talk and run the diarizer over it, then inserts the exported record as a row
 * under the person's name. Errors pass up as text, and the store is opened only once the profile
 * is ready, so a failed synthesis or diarizer run leaves no store behind.
 */
#include "testing/loopback_peers/known_voice.h"

#include "base/file_io.h"
#include "base/json/json.h"
#include "diarization/sidecar/testing/conversation.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <ctime>
#include <memory>
#include <vector>

namespace halvet::loopback_peers::known_voice {

namespace {

namespace fs = std::filesystem;

// Not the meeting's sentences: the profile is learned from other speech of the same voice.
constexpr std::string_view kProfileSpeech[] = {
    "I spoke with the supplier this morning and they accepted the new price.",
    "Let me share my screen so that everyone can follow the schedule.",
    "We will need two more engineers on the payments team before spring.",
};

// The diarizer's record of the voice, as it exports the voices it heard.
Result<std::string> voice_profile(const std::string& voice, const fs::path& diarizer, const fs::path& cache_dir) {
    // Every turn uses the same voice, so the talk has a single speaker to export.
    std::vector<sidecar::testing::TurnSpec> turns;
    for (std::string_view sentence : kProfileSpeech) {
        turns.push_back({.voice = voice, .text = std::string(sentence)});
    }
    auto talk = sidecar::testing::make_conversation(turns, cache_dir);
    if (!talk) {
        return err(talk.error());
    }
    // Named after the voice, as in "slt-profile.json", so another run with the same voice and
    // cache directory uses the same path.
    const fs::path exported = cache_dir / fmt::format("{}-profile.json", voice);
    auto ran = sidecar::testing::run_program(diarizer, talk->samples, {"--profiles-out", exported.string()});
    if (!ran) {
        return err(ran.error());
    }
    auto text = file_io::read_file(exported);
    if (!text) {
        return err(text.error());
    }
    auto voices = json::parse(*text);
    // Unparsable text, a value that is not an array and an empty array are all reported alike.
    // When several voices were exported, the first is taken.
    if (!voices || !voices->is_array() || voices->empty()) {
        return err(fmt::format("{}: no voice exported", exported.string()));
    }
    const json::Value& first = voices->front();
    // The row is written under `kModelSpace`, so a profile from another model must be refused
    // here: voiceprints of different models cannot be compared.
    const auto space = first.find("halvetVoiceprintModelSpace");
    if (space == first.end() || *space != kModelSpace) {
        return err(fmt::format("{}: not a voice of {}", exported.string(), kModelSpace));
    }
    return json::write_compact(first);
}

// Lets a `unique_ptr` close the database on every return path.
struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

Result<bool> exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    // Runs all statements in the string in turn and stops at the first that fails.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied first and then released with SQLite's own
        // function.
        std::string text = message != nullptr ? message : "unknown error";
        sqlite3_free(message);
        return err(text);
    }
    return true;
}

// Makes an SQL literal by doubling single quotes: O'Brien becomes 'O''Brien'. Names and the JSON
// profile go into the statement text this way.
std::string sql_text(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

Result<Person> parse(std::string_view argument) {
    // Splits at the first equals sign, so "Ann=a=b" gives the voice "a=b", while "=slt" and "Ann="
    // are refused.
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == argument.size()) {
        return err(fmt::format("'{}': expected NAME=VOICE", argument));
    }
    return Person{std::string(argument.substr(0, equals)), std::string(argument.substr(equals + 1))};
}

Result<fs::path> write_older_store(const fs::path& store, const Person& person, const fs::path& diarizer,
                                   const fs::path& cache_dir) {
    std::error_code ec;
    // Checked before the speech is made, so a refusal costs no synthesis or diarizer run.
    if (fs::exists(store, ec)) {
        return err(fmt::format("{} exists: the app takes an older store's voice profiles only in a fresh home",
                               store.string()));
    }
    auto profile = voice_profile(person.voice, diarizer, cache_dir);
    if (!profile) {
        return err(profile.error());
    }
    // Errors of these two calls are not reported here; a directory that could not be made shows up
    // as a failure to open the store.
    fs::create_directories(store.parent_path(), ec);
    fs::permissions(store.parent_path(), fs::perms::owner_all, ec);
    sqlite3* raw = nullptr;
    if (sqlite3_open(store.c_str(), &raw) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must still be closed;
        // closing null does nothing.
        sqlite3_close(raw);
        return err(fmt::format("open {}", store.string()));
    }
    const std::unique_ptr<sqlite3, CloseDb> db(raw);
    // Whole seconds, used for both the creation and the update time.
    const auto now = static_cast<long long>(std::time(nullptr));
    // The version that kept voices as profiles: its tags are already clean, its profiles not yet persons.
    auto written =
        exec(db.get(), fmt::format("CREATE TABLE speaker_profiles (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "name TEXT NOT NULL, speaker TEXT NOT NULL, dim BIGINT NOT NULL, "
                                   "model TEXT NOT NULL, created_at BIGINT NOT NULL, "
                                   "updated_at BIGINT NOT NULL);"
                                   "INSERT INTO speaker_profiles (name, speaker, dim, model, created_at, "
                                   "updated_at) VALUES ({}, {}, {}, {}, {}, {});"
                                   "PRAGMA user_version = 1;",
                                   sql_text(person.name), sql_text(*profile), kDims, sql_text(kModelSpace), now, now));
    if (!written) {
        return err(fmt::format("write {}: {}", store.string(), written.error()));
    }
    // Narrows the file to its owner's read and write; this has to follow the write, since SQLite
    // creates the file.
    fs::permissions(store, fs::perms::owner_read | fs::perms::owner_write, ec);
    return store;
}

}  // namespace halvet::loopback_peers::known_voice
