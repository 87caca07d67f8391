/*
 * Fetches the release notes over HTTP and keeps either their HTML or an error page for the window
 * to show. ChangelogPage::load builds the address, spawns fetch_page on the runtime and lets
 * await_page wait for it as a UI task. Success and failure alike arrive in finish(), which stores
 * the HTML and notifies.
 */
#include "app/core/windows/changelog.h"

#include "app/core/entity/runtime_await.h"
#include "app/core/i18n/i18n.h"
#include "base/rt/runtime.h"
#include "base/url_path.h"
#include "model-sdk/net/http_stream.h"

#include <fmt/format.h>

#include <utility>

namespace halvet::changelog {
namespace {

// Text safe inside HTML: the error may quote the server.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each input character is handled once, so the ampersand of an inserted entity is not
        // escaped again: "1<2" becomes "1&lt;2".
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

Result<std::string> page_address(const ServiceHosts& hosts) {
    auto origin = hosts.require(ServiceHost::ReleaseFeed);
    if (!origin) {
        return err(std::move(origin.error()));
    }
    return url_path::join(*origin, kPagePath);
}

QRectF window_bounds(const std::optional<QRectF>& display) {
    if (!display) {
        return {410, 70, kWindowWidth, kWindowHeight};
    }
    // The display's own origin is added so that the window lands on that display. For 1920 x 1080
    // at (0, 0) the corner is (650, 160).
    return {display->x() + (display->width() - kWindowWidth) / 2,
            display->y() + (display->height() - kWindowHeight) / 2, kWindowWidth, kWindowHeight};
}

// The strings are taken by value because the coroutine outlives the call that starts it;
// references could dangle once load() returns.
boost::asio::awaitable<Result<std::string>> fetch_page(std::string address, std::string extra_ca_pem) {
    auto executor = co_await boost::asio::this_coro::executor;
    net::HttpPostOptions options;
    options.connect_timeout = kPageTimeLimit;
    options.read_timeout = kPageTimeLimit;
    options.total_timeout = kPageTimeLimit;
    options.tls.extra_ca_pem = std::move(extra_ca_pem);
    auto response = co_await net::http_get(executor, std::move(address), std::move(options));
    if (!response) {
        co_return err(std::move(response.error()));
    }
    // Any other status is an error, including redirects and successes such as 204, so only a 200
    // body is shown as the notes.
    if (response->status() != 200) {
        co_return errf("HTTP {}", net::status_line(response->status()));
    }
    // One byte past the limit tells an oversized page from one of exactly 2 MiB.
    auto body = co_await response->read_body(kPageByteLimit + 1);
    if (!body) {
        co_return err(std::move(body.error()));
    }
    if (body->size() > kPageByteLimit) {
        co_return err("the page is larger than 2 MiB");
    }
    co_return std::move(*body);
}

std::string error_page(std::string_view address, std::string_view error) {
    return fmt::format("<h2>{}</h2><p>{}</p><p><code>{}</code></p><p>{}</p>", escaped(i18n::tr("changelog.title")),
                       escaped(i18n::tr("changelog.load_failed")), escaped(address), escaped(error));
}

bool dont_show_checked(const PreferencesStore* store) {
    return store != nullptr && !store->prefs().show_changelog_after_update;
}

void set_dont_show(PreferencesStore* store, bool checked) {
    if (store != nullptr) {
        store->update([checked](AppPreferences& p) { p.show_changelog_after_update = !checked; });
    }
}

namespace {

// The page is held weakly and looked up only after the wait, as it may be gone by then; the result
// is dropped in that case. `finish` is passed in because ChangelogPage::finish is private and this
// function is no member.
entity::Task await_page(entity::Weak<ChangelogPage> weak, rt::JoinHandle<Result<std::string>> fetching,
                        rt::Runtime& runtime, std::function<void(ChangelogPage&, Result<std::string>)> finish) {
    rt::JoinResult<Result<std::string>> joined = co_await entity::join(std::move(fetching), runtime);
    if (auto* page = weak.upgrade()) {
        finish(*page, joined ? std::move(*joined) : Result<std::string>(err("the fetch was cancelled")));
    }
}

}  // namespace

ChangelogPage::ChangelogPage(Options options, QObject* parent) : Entity(parent), m_options(std::move(options)) {}

void ChangelogPage::load() {
    // The flag is never reset, so a failed load is not repeated either; another attempt needs a
    // new page object.
    if (m_started) {
        return;
    }
    m_started = true;
    const ServiceHosts hosts = m_options.hosts ? *m_options.hosts : process_service_hosts();
    auto address = page_address(hosts);
    if (!address) {
        m_address = std::string(kPagePath);
        // Without an address no task is started: html() already holds the error page when load()
        // returns.
        finish(err(std::move(address.error())));
        return;
    }
    m_address = *address;
    rt::Runtime& runtime = m_options.runtime != nullptr ? *m_options.runtime : rt::shared();
    auto fetching = runtime.spawn(fetch_page(m_address, m_options.extra_ca_pem));
    m_loading = await_page(entity::weak(this), std::move(fetching), runtime,
                           [](ChangelogPage& page, Result<std::string> result) { page.finish(std::move(result)); });
}

void ChangelogPage::finish(Result<std::string> page) {
    // m_html is filled on failure too, so only failed() tells the notes from the error page. All
    // state is set before notify(), so observers see the final result.
    m_failed = !page;
    m_html = page ? std::move(*page) : error_page(m_address, page.error());
    notify();
}

}  // namespace halvet::changelog
