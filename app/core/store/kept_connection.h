// A database connection opened on first use and kept for the next ones, so that a stream of small writes (a live
// meeting's turns) does not pay for an open each. A use that fails closes it: the next use opens afresh instead of
// going on with a handle that may be broken.
//
//   auto kept = std::make_shared<db::KeptConnection>();
//   queue.submit(id, [kept, write] { return kept->use([&](db::Connection& c) { return write_on(c, write); }); });
//
// Thread rule: not thread-safe; its uses take turns (one meeting's write lane), each on whichever thread runs it.
#pragma once

#include "app/core/store/db.h"
#include "app/core/store/sqlite.h"
#include "base/result.h"

#include <functional>
#include <optional>
#include <utility>

namespace halvet::db {

class KeptConnection {
public:
    using Opener = std::function<Result<Connection>()>;

    explicit KeptConnection(Opener open = [] { return db::open(); }) : m_open(std::move(open)) {}

    // Runs `fn(Connection&)`, opening first when none is kept. An open's error comes back as it is.
    template <typename Fn>
    Result<Ok> use(Fn&& fn) {
        if (!m_conn) {
            auto opened = m_open();
            if (!opened) {
                return std::unexpected(opened.error());
            }
            m_conn.emplace(std::move(*opened));
        }
        Result<Ok> done = std::forward<Fn>(fn)(*m_conn);
        if (!done) {
            m_conn.reset();
        }
        return done;
    }

    bool is_open() const { return m_conn.has_value(); }

private:
    Opener m_open;
    std::optional<Connection> m_conn;
};

}  // namespace halvet::db
