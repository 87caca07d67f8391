// UI thread only. The updater entity that start-up creates once and keeps in GlobalServices; windows observe it and
// read status(), current_label() and has_current_build() while rendering.
//
//   auto updater = std::make_shared<Updater>(updater::options_from_build());
//   updater->check();     // hourly from start-up's update-check task; refused while busy or in a dormant build
//   updater->install();   // only in Available: download, verify, unpack, swap (update_install.h)
//
// The whole updater runs only in a self-contained install folder (bin/halvet-app beside share/halvet) that this user
// may replace; a build tree, a package-managed /usr install or an unwritable folder is a dormant build.
#pragma once

#include "app/core/entity/entity.h"
#include "base/result.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace halvet {

namespace rt {
class Runtime;
}

inline constexpr std::string_view kAppVersion = "0.8.5";

// The update state changed; observers read the updater again.
struct UpdaterEvent {};

struct FeedAsset {
    std::string target;
    std::string name;
    std::string url;
    // Base64 Ed25519 signature of the archive; required to install, ignored by older readers.
    std::optional<std::string> signature;
    friend bool operator==(const FeedAsset&, const FeedAsset&) = default;
};

struct StableFeed {
    std::string version;
    std::string build;
    std::vector<FeedAsset> assets;
    std::map<std::string, std::string> notes;
    friend bool operator==(const StableFeed&, const StableFeed&) = default;
};

namespace update_status {
struct Idle {};
struct Checking {};
struct UpToDate {};
struct Available {
    std::string version;
    std::string build;  // trimmed
    std::string url;
    std::map<std::string, std::string> notes;
    std::optional<std::string> signature;
    friend bool operator==(const Available&, const Available&) = default;
};
struct Downloading {
    std::optional<std::uint8_t> percent;
    friend bool operator==(const Downloading&, const Downloading&) = default;
};
struct Installing {};
struct Ready {};
struct Failed {
    std::string error;
    friend bool operator==(const Failed&, const Failed&) = default;
};
inline bool operator==(Idle, Idle) {
    return true;
}
inline bool operator==(Checking, Checking) {
    return true;
}
inline bool operator==(UpToDate, UpToDate) {
    return true;
}
inline bool operator==(Installing, Installing) {
    return true;
}
inline bool operator==(Ready, Ready) {
    return true;
}
}  // namespace update_status

using UpdateStatus =
    std::variant<update_status::Idle, update_status::Checking, update_status::UpToDate, update_status::Available,
                 update_status::Downloading, update_status::Installing, update_status::Ready, update_status::Failed>;

// What one updater works with; every member has a dormant default.
struct UpdaterOptions {
    // The running build's text (read_own_build_string); none: a development build.
    std::optional<std::string> own_build;
    // The install folder that an update replaces.
    std::optional<std::filesystem::path> install_dir;
    // Origin of the release feed ("https://host"); empty: no feed configured, checks fail.
    std::string feed_base;
    std::string target;
    // Base64 of the raw 32-byte Ed25519 public key that signs archives; empty: updates are off.
    std::string public_key;
    std::function<std::int64_t()> unix_seconds;
    rt::Runtime* runtime = nullptr;  // none: the shared runtime
    // Extra CA for tests' https servers.
    std::string extra_ca_pem;
    // Where install work folders are made; empty: the system's temporary folder.
    std::filesystem::path temp_dir;
    // How an install swaps folders; empty: rename(2). Tests make it fail.
    std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
};

class Updater : public entity::EventEmitter<UpdaterEvent> {
public:
    // A dormant updater: no own build, so it never checks.
    Updater();
    explicit Updater(UpdaterOptions options);
    ~Updater() override;

    // Starts one check of the release feed in the background; returns at once. Refused when updates are off and
    // while checking, downloading or installing.
    virtual void check();
    // Downloads, verifies and installs the available release; does nothing in any other state.
    void install();
    // In Ready: starts the installed new build, which waits for this process to end; the caller then quits.
    // Gives the new process's id. Error: not Ready, or the start failed.
    Result<pid_t> relaunch() const;

    const UpdateStatus& status() const { return m_status; }
    bool has_current_build() const { return m_current_build.has_value(); }
    // An own build number and a usable signing key: without the key no archive could be verified, so a release is
    // never offered.
    bool updates_enabled() const;
    std::optional<double> current_build() const { return m_current_build; }
    const std::string& current_label() const { return m_current_label; }
    // Calls of check() so far, refused ones included.
    std::uint64_t checks_started() const { return m_checks_started; }

private:
    void set_status(UpdateStatus status);
    rt::Runtime& runtime() const;

    UpdaterOptions m_options;
    std::optional<double> m_current_build;
    bool m_key_usable = false;
    std::string m_current_label;
    UpdateStatus m_status;
    std::uint64_t m_checks_started = 0;
    // The work folder of the last install; the next install removes it first.
    std::optional<std::filesystem::path> m_work_dir;
};

namespace updater {

inline constexpr std::string_view kFeedPath = "/sorvi-lab/halvet/releases/stable.json";
// Inside the install folder.
inline constexpr std::string_view kExecutable = "bin/halvet-app";
inline constexpr std::string_view kDataDir = "share/halvet";
inline constexpr std::string_view kBuildFile = "share/halvet/build";

// "linux-{arch}" of this build.
std::string platform_target();

// The install folder holding `exe` (its bin/halvet-app), when it is one an update may replace: it holds
// share/halvet, is not under /usr, and it and its parent folder are writable by this user.
std::optional<std::filesystem::path> replaceable_install_dir(const std::filesystem::path& exe);
// The running executable's install folder, as above.
std::optional<std::filesystem::path> own_install_dir();

// The trimmed build text in an install folder's build file; none when missing or unreadable.
std::optional<std::string> read_build_string(const std::filesystem::path& install_dir);
// The running build's text; none outside a replaceable install folder.
std::optional<std::string> read_own_build_string();

// The build text as a number: trimmed, a plain decimal ("57", "57.5"); none otherwise.
std::optional<double> parse_build_number(std::string_view text);

// Strict: missing required members, duplicate keys and wrong types are errors; unknown members are ignored.
Result<StableFeed> decode_feed(std::string_view text);

struct FeedRequest {
    std::string feed_base;
    std::int64_t unix_seconds = 0;
    std::string extra_ca_pem;
};

// One GET of the feed with "t" = the seconds. Errors: "fetch feed: {}", "feed HTTP {}", "parse feed: {}".
boost::asio::awaitable<Result<StableFeed>> fetch_feed(FeedRequest request);

// What a check ends in, given the fetched feed (or its error), this build's target and own number.
UpdateStatus check_outcome(const Result<StableFeed>& feed, std::string_view target, double own_build);

// The options of this process: own build and install folder, public key and target from the build, and the feed base
// of the service hosts (the environment's HALVET_RELEASE_FEED_BASE overrides the build's).
UpdaterOptions options_from_build();

}  // namespace updater

}  // namespace halvet
