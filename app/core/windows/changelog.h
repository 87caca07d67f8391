// The changelog window's logic: where the release notes are, their fetch (our own GET in place of a web view: at most
// 2 MiB within 30 s), the page shown when that fails, where the window opens and its "Don't show again" box.
//
//   auto* page = new changelog::ChangelogPage({}, window);   // the release feed's origin from the environment
//   page->load();                                            // fetched on the runtime; notifies when it is there
//   if (page->html()) browser->setHtml(...);                 // the notes, or the address and the error
//   changelog::set_dont_show(prefs, true);                   // stores show_changelog_after_update = false
//
// Thread rule: UI thread only; the fetch runs on the async runtime and comes back through a UI task that ends with
// the page.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/entity/ui_task.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/support/service_hosts.h"
#include "base/result.h"

#include <QtCore/QRectF>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::rt {
class Runtime;
}

namespace halvet::changelog {

inline constexpr std::string_view kPagePath = "/sorvi-lab/halvet/releases/changelog.html";
inline constexpr std::size_t kPageByteLimit = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds kPageTimeLimit{30};
inline constexpr double kWindowWidth = 620;
inline constexpr double kWindowHeight = 760;

// The page on the release feed's origin. Error: "the release feed is not configured (set HALVET_RELEASE_FEED_BASE)".
Result<std::string> page_address(const ServiceHosts& hosts);

// 620 x 760 centred on the main display's frame; at (410, 70) without a display.
QRectF window_bounds(const std::optional<QRectF>& display);

// One GET of the page: status 200 and at most 2 MiB, all within 30 s on the runtime's clock. Errors: the transport's
// text, "HTTP {status}", "the page is larger than 2 MiB", "request timed out".
boost::asio::awaitable<Result<std::string>> fetch_page(std::string address, std::string extra_ca_pem = {});

// The page shown instead of the notes: the title, the address and the error, as escaped text.
std::string error_page(std::string_view address, std::string_view error);

// The box is checked when show_changelog_after_update is off; unchecked without a store.
bool dont_show_checked(const PreferencesStore* store);
// A click with the new state stores its negation; nothing without a store.
void set_dont_show(PreferencesStore* store, bool checked);

class ChangelogPage : public entity::Entity {
    Q_OBJECT
public:
    struct Options {
        std::optional<ServiceHosts> hosts;  // none: process_service_hosts()
        rt::Runtime* runtime = nullptr;     // none: the shared runtime
        std::string extra_ca_pem;
    };

    explicit ChangelogPage(Options options, QObject* parent = nullptr);

    // Starts the fetch once; later calls do nothing.
    void load();
    // The address shown (the path alone while no origin is configured).
    const std::string& address() const { return m_address; }
    // None while loading.
    const std::optional<std::string>& html() const { return m_html; }
    bool failed() const { return m_failed; }

private:
    void finish(Result<std::string> page);

    Options m_options;
    std::string m_address;
    std::optional<std::string> m_html;
    bool m_failed = false;
    bool m_started = false;
    entity::Task m_loading;
};

}  // namespace halvet::changelog
