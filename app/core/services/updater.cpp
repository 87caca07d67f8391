/*
 * Finds out whether a newer build exists and drives its installation, publishing each step as one
 * status value. check() spawns the feed request on the runtime, and a detached task turns its
 * result into a status through check_outcome. install() acts only on an Available status: it makes
 * a work folder, spawns the worker and lets a second task translate the worker's events into
 * statuses. Both tasks hold the updater weakly, so it may be destroyed while they wait. The
 * functions in the inner namespace keep no state of their own.
 */
#include "app/core/services/updater.h"

#include "app/core/entity/runtime_await.h"
#include "app/core/entity/ui_task.h"
#include "app/core/services/update_install.h"
#include "app/core/support/service_hosts.h"
#include "base/json/json.h"
#include "base/rt/rt.h"
#include "base/text.h"
#include "base/url_path.h"
#include "model-sdk/net/http_stream.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

#ifndef HALVET_UPDATE_PUBLIC_KEY
#define HALVET_UPDATE_PUBLIC_KEY ""
#endif

namespace halvet {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// An asset without a signature still decodes and can be offered; its absence only surfaces when
// verify_signature runs during the install.
constexpr auto json_description(json::For<FeedAsset>) {
    return json::record<FeedAsset>("FeedAsset", json::field("target", &FeedAsset::target),
                                   json::field("name", &FeedAsset::name), json::field("url", &FeedAsset::url),
                                   json::field("signature", &FeedAsset::signature, json::optional));
}

// A feed without assets is valid too: check_outcome then finds nothing for this target.
constexpr auto json_description(json::For<StableFeed>) {
    return json::record<StableFeed>("StableFeed", json::field("version", &StableFeed::version),
                                    json::field("build", &StableFeed::build),
                                    json::field("assets", &StableFeed::assets, json::optional),
                                    json::field("notes", &StableFeed::notes, json::optional));
}

namespace {

constexpr std::chrono::seconds kFeedConnectLimit{10};
constexpr std::chrono::seconds kFeedRequestLimit{30};
// 4 << 20 is 4,194,304 bytes (4 MiB), the bound handed to read_body.
constexpr std::size_t kFeedBodyLimit = 4 << 20;

// Creating or renaming entries in a folder takes both write and search permission, hence the two
// flags. A missing path counts as not writable.
bool writable(const fs::path& dir) {
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

namespace updater {

// Compared for exact equality with each asset's target in the feed, so the spelling here and in
// the feed must change together.
std::string platform_target() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
}

// Works from the layout: an executable in /opt/app/bin gives /opt/app, provided the file name
// matches and the data folder exists beside bin. Any doubt gives nullopt, which makes install()
// refuse.
std::optional<fs::path> replaceable_install_dir(const fs::path& exe) {
    std::error_code ec;
    const fs::path bin = exe.parent_path();
    if (bin.filename() != "bin" || exe.filename() != fs::path(kExecutable).filename()) {
        return std::nullopt;
    }
    const fs::path root = bin.parent_path();
    if (!fs::is_directory(root / kDataDir, ec)) {
        return std::nullopt;
    }
    // Links are resolved before the /usr test, so a folder reached through a link into /usr is
    // refused as well. The trailing slash in the prefix keeps a sibling such as /usr2/app
    // acceptable.
    const fs::path canonical = fs::weakly_canonical(root, ec);
    if (ec || canonical == "/usr" || canonical.string().starts_with("/usr/")) {
        return std::nullopt;
    }
    // The parent matters as much as the folder itself: the new copy is staged there, and the
    // renames change the parent's entries.
    if (!writable(canonical) || !writable(canonical.parent_path())) {
        return std::nullopt;
    }
    return canonical;
}

std::optional<fs::path> own_install_dir() {
    std::error_code ec;
    // The kernel's link names the running binary whatever argv[0] or the working directory say.
    // Once that file is deleted the link text ends in " (deleted)", so the file name test fails
    // and the result is nullopt.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return std::nullopt;
    }
    return replaceable_install_dir(exe);
}

// An empty file gives an empty string rather than nullopt; parse_build_number is what rejects it.
std::optional<std::string> read_build_string(const fs::path& install_dir) {
    std::ifstream in(install_dir / kBuildFile, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return std::string(text::trim(text.str()));
}

std::optional<std::string> read_own_build_string() {
    auto dir = own_install_dir();
    return dir ? read_build_string(*dir) : std::nullopt;
}

// Builds are ordered as decimal numbers, not as dotted versions: "1.10" reads as 1.1 and so sorts
// below "1.9".
std::optional<double> parse_build_number(std::string_view text) {
    text = text::trim(text);
    // Digits and a point only: from_chars would also take "inf", "infinity" and "nan", and a sign.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    // The whole text must be consumed. "1.2.3" passes the character test, but parsing stops at the
    // second point, so it is refused; a lone "." or a value too large for a double sets ec.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

Result<StableFeed> decode_feed(std::string_view text) {
    return json::read<StableFeed>(text);
}

// The request is taken by value so that its strings live in the coroutine frame across every
// suspension; check() passes a temporary.
asio::awaitable<Result<StableFeed>> fetch_feed(FeedRequest request) {
    auto executor = co_await asio::this_coro::executor;
    const std::string_view base = url_path::trimmed(request.feed_base);
    if (base.empty()) {
        co_return err("fetch feed: no release feed is configured");
    }
    net::HttpPostOptions options;
    options.connect_timeout = kFeedConnectLimit;
    options.total_timeout = kFeedRequestLimit;
    options.tls.extra_ca_pem = request.extra_ca_pem;
    // The seconds in the query change the URL from one check to the next, so a cache keyed on the
    // full URL does not answer with an older feed.
    auto getting = net::http_get(
        executor, fmt::format("{}?t={}", url_path::join(base, kFeedPath), request.unix_seconds), std::move(options));
    auto response = co_await std::move(getting);
    if (!response) {
        co_return errf("fetch feed: {}", response.error());
    }
    if (response->status() < 200 || response->status() > 299) {
        co_return errf("feed HTTP {}", net::status_line(response->status()));
    }
    auto body = co_await response->read_body(kFeedBodyLimit);
    if (!body) {
        co_return errf("fetch feed: {}", body.error());
    }
    auto feed = decode_feed(*body);
    if (!feed) {
        co_return errf("parse feed: {}", feed.error());
    }
    co_return std::move(*feed);
}

// With own build 41, a feed build of "42" can be offered, while "41" or "40" is up to date, so a
// feed that goes back never causes a downgrade.
UpdateStatus check_outcome(const Result<StableFeed>& feed, std::string_view target, double own_build) {
    if (!feed) {
        return update_status::Failed{feed.error()};
    }
    auto number = parse_build_number(feed->build);
    if (!number) {
        return update_status::Failed{fmt::format("bad feed build: {}", feed->build)};
    }
    if (*number <= own_build) {
        return update_status::UpToDate{};
    }
    // The first matching asset wins if the feed lists a target twice.
    for (const auto& asset : feed->assets) {
        if (asset.target == target) {
            return update_status::Available{feed->version, std::string(text::trim(feed->build)), asset.url, feed->notes,
                                            asset.signature};
        }
    }
    // The feed is newer but has nothing for this target, which is reported as up to date, not as a
    // failure.
    return update_status::UpToDate{};
}

// Outside a replaceable install folder own_build stays unset, which labels the build "(dev)" and
// keeps updates off.
UpdaterOptions options_from_build() {
    UpdaterOptions options;
    options.install_dir = own_install_dir();
    if (options.install_dir) {
        options.own_build = read_build_string(*options.install_dir);
    }
    options.feed_base = process_service_hosts().at(ServiceHost::ReleaseFeed);
    options.public_key = HALVET_UPDATE_PUBLIC_KEY;
    return options;
}

}  // namespace updater

namespace {

// The strings and the callback are taken by value because the task outlives the check() call that
// started it. The runtime is only referenced and must outlive the task.
entity::Task apply_check(entity::Weak<Updater> weak, rt::JoinHandle<Result<StableFeed>> fetching, rt::Runtime& runtime,
                         std::string target, double own_build, std::function<void(Updater&, UpdateStatus)> set) {
    rt::JoinResult<Result<StableFeed>> joined = co_await entity::join(std::move(fetching), runtime);
    // Upgraded after the wait, since the updater may have gone meanwhile. The variable does not
    // hide the namespace in updater::check_outcome: lookup before :: ignores variables.
    auto* updater = weak.upgrade();
    if (updater == nullptr) {
        co_return;
    }
    // This covers a fetch task that ended without a result; errors of the request itself arrive
    // inside the result and go through check_outcome.
    if (!joined) {
        set(*updater, update_status::Failed{"update check canceled"});
        co_return;
    }
    set(*updater, updater::check_outcome(*joined, target, own_build));
}

entity::Task apply_install(entity::Weak<Updater> weak, rt::Receiver<updater::InstallEvent> events,
                           std::function<void(Updater&, UpdateStatus)> set) {
    // The updater is upgraded afresh for each event, because a pointer kept across the wait could
    // dangle.
    while (auto event = co_await entity::recv(events)) {
        auto* target = weak.upgrade();
        if (target == nullptr) {
            co_return;
        }
        if (auto* progress = std::get_if<updater::InstallProgress>(&*event)) {
            set(*target, update_status::Downloading{progress->percent});
        } else if (std::holds_alternative<updater::InstallStarted>(*event)) {
            set(*target, update_status::Installing{});
        } else {
            // Relies on InstallDone being the only alternative left: a fourth event type would
            // land here and make std::get throw.
            const auto& done = std::get<updater::InstallDone>(*event);
            set(*target, done.result ? UpdateStatus(update_status::Ready{})
                                     : UpdateStatus(update_status::Failed{done.result.error()}));
            co_return;
        }
    }
}

}  // namespace

Updater::Updater() : Updater(UpdaterOptions{}) {}

// Fills in the target and clock the caller left out. A build text that does not parse still
// appears in the label but leaves m_current_build empty, so updates stay off.
Updater::Updater(UpdaterOptions options) : m_options(std::move(options)), m_status(update_status::Idle{}) {
    if (m_options.target.empty()) {
        m_options.target = updater::platform_target();
    }
    if (!m_options.unix_seconds) {
        m_options.unix_seconds = [] {
            return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
    }
    m_key_usable = updater::usable_public_key(m_options.public_key);
    if (m_options.own_build) {
        m_current_build = updater::parse_build_number(*m_options.own_build);
        m_current_label = fmt::format("{} ({})", kAppVersion, *m_options.own_build);
    } else {
        m_current_label = fmt::format("{} (dev)", kAppVersion);
    }
}

Updater::~Updater() = default;

rt::Runtime& Updater::runtime() const {
    return m_options.runtime != nullptr ? *m_options.runtime : rt::shared();
}

// The status is stored before anyone is told, so listeners read the new value. This destroys the
// old alternative, and pointers into m_status are invalid afterwards.
void Updater::set_status(UpdateStatus status) {
    m_status = std::move(status);
    emit_event(UpdaterEvent{});
    notify();
}

// The number is needed to compare with the feed, the key to verify what was downloaded.
bool Updater::updates_enabled() const {
    return m_current_build && m_key_usable;
}

// The counter rises even when the call is refused. Refusing during a check or install keeps two
// tasks from writing statuses at once.
void Updater::check() {
    ++m_checks_started;
    if (!updates_enabled() || std::holds_alternative<update_status::Checking>(m_status) ||
        std::holds_alternative<update_status::Downloading>(m_status) ||
        std::holds_alternative<update_status::Installing>(m_status)) {
        return;
    }
    // Set before spawning, so a repeated check() finds Checking and returns.
    set_status(update_status::Checking{});
    rt::Runtime& rt = runtime();
    // A clock set before 1970 gives 0 instead of a negative query value.
    auto fetching = rt.spawn(updater::fetch_feed(
        {m_options.feed_base, std::max<std::int64_t>(0, m_options.unix_seconds()), m_options.extra_ca_pem}));
    apply_check(entity::weak(this), std::move(fetching), rt, m_options.target, *m_current_build,
                [](Updater& u, UpdateStatus status) { u.set_status(std::move(status)); })
        .detach();
}

Result<pid_t> Updater::relaunch() const {
    if (!std::holds_alternative<update_status::Ready>(m_status) || !m_options.install_dir) {
        return err("no installed update to start");
    }
    return updater::relaunch(*m_options.install_dir);
}

void Updater::install() {
    // Points into m_status, so everything needed from it must be copied before the next
    // set_status().
    const auto* available = std::get_if<update_status::Available>(&m_status);
    if (available == nullptr) {
        return;
    }
    if (!m_options.install_dir) {
        set_status(update_status::Failed{"app path: not running from a replaceable install folder"});
        return;
    }
    std::error_code ec;
    // The folder of an earlier attempt stays on disk until a later install gets this far.
    if (m_work_dir) {
        fs::remove_all(*m_work_dir, ec);
        m_work_dir.reset();
    }
    const fs::path parent = m_options.temp_dir.empty() ? fs::temp_directory_path(ec) : m_options.temp_dir;
    // A private folder (0700) with an unguessable name, not one named after our pid.
    std::string pattern = (parent / "halvet-update-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern then holds the real path. It is not called
    // when the temp folder lookup failed, and the message then comes from ec instead of errno.
    if (ec || ::mkdtemp(pattern.data()) == nullptr) {
        set_status(update_status::Failed{fmt::format("mkdir temp: {}", ec ? ec.message() : std::strerror(errno))});
        return;
    }
    m_work_dir = fs::path(pattern);
    // The job owns copies of its strings and paths, since the worker can outlive both this status
    // and the updater.
    updater::InstallJob job{.url = available->url,
                            .signature = available->signature,
                            .public_key = m_options.public_key,
                            .install_dir = *m_options.install_dir,
                            .work_dir = *m_work_dir,
                            .extra_ca_pem = m_options.extra_ca_pem,
                            .rename = m_options.rename};
    // Must follow the building of the job: it overwrites the Available status that `available`
    // points to.
    set_status(update_status::Downloading{});
    auto [tx, rx] = rt::channel<updater::InstallEvent>();
    // The worker runs to its end even when the updater goes away; its events are then dropped.
    (void)runtime().spawn(updater::download_and_swap(std::move(job), std::move(tx)));
    apply_install(entity::weak(this), std::move(rx), [](Updater& u, UpdateStatus status) {
        u.set_status(std::move(status));
    }).detach();
}

}  // namespace halvet
