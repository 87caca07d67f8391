/*
 * Accepts connections on one thread and serves each on a thread of its own, using blocking calls
 * throughout. `start` finishes all setup before the accept thread exists, so its error paths have
 * no thread to stop. The mutex ties the accept loop, the connection threads and the destructor
 * together through `stopping`, `open_fds` and `threads`.
 */
#include "testing/loopback_listener.h"

#include <algorithm>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace halvet::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

struct LoopbackListener::Impl {
    // Never run, since all calls are synchronous; the acceptor and sockets only need it to exist,
    // so it is declared before them.
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<ssl::context> tls;
    Serve serve;
    LoopbackListener* owner = nullptr;
    std::thread accept_thread;

    mutable std::mutex mutex;
    bool stopping = false;
    std::size_t connections = 0;
    // Threads that have finished stay here until the destructor joins them.
    std::list<std::thread> threads;
    // Descriptors of the connections being served, kept so that the destructor can cut them from
    // another thread.
    std::vector<int> open_fds;

    void accept_loop() {
        for (;;) {
            ErrorCode ec;
            tcp::socket socket(io);
            acceptor.accept(socket, ec);
            // Held from the check of `stopping` until the connection is registered. The destructor
            // therefore either finds the descriptor in `open_fds` or has already made this loop
            // return.
            std::lock_guard lock(mutex);
            if (ec || stopping) {
                return;
            }
            ++connections;
            open_fds.push_back(socket.native_handle());
            threads.emplace_back([this, s = std::move(socket)]() mutable {
                // Read before the move, which leaves `s` without a descriptor.
                const int fd = s.native_handle();
                serve(*owner, std::move(s));
                std::lock_guard done(mutex);
                std::erase(open_fds, fd);
            });
        }
    }
};

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::start(bool tls, Serve serve) {
    auto impl = std::make_unique<Impl>();
    impl->serve = std::move(serve);
    TestCertificates certs;
    if (tls) {
        auto made = make_test_certificates();
        if (!made) {
            return std::unexpected(made.error());
        }
        certs = std::move(*made);
        impl->tls.emplace(ssl::context::tls_server);
        ErrorCode ec;
        impl->tls->use_certificate_chain(asio::buffer(certs.server_cert_pem), ec);
        if (!ec) {
            impl->tls->use_private_key(asio::buffer(certs.server_key_pem), ssl::context::pem, ec);
        }
        if (ec) {
            return errf("loopback server tls: {}", ec.message());
        }
    }
    ErrorCode ec;
    // Port 0 lets the system pick a free port, which can be read back only after the bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        impl->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        return errf("loopback server listen: {}", ec.message());
    }
    const auto port = impl->acceptor.local_endpoint().port();
    std::unique_ptr<LoopbackListener> listener(new LoopbackListener(std::move(impl)));
    listener->m_port = port;
    listener->m_certs = std::move(certs);
    Impl* raw = listener->m_impl.get();
    // Must be set before the accept thread starts, because connection threads dereference it.
    raw->owner = listener.get();
    raw->accept_thread = std::thread([raw] { raw->accept_loop(); });
    return listener;
}

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

LoopbackListener::~LoopbackListener() {
    {
        std::lock_guard lock(m_impl->mutex);
        // Set under the same lock as the shutdowns, so no connection slips in between. Shutting
        // the sockets down wakes threads blocked in accept or read while their owners keep the
        // descriptors.
        m_impl->stopping = true;
        ::shutdown(m_impl->acceptor.native_handle(), SHUT_RDWR);
        for (int fd : m_impl->open_fds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    if (m_impl->accept_thread.joinable()) {
        m_impl->accept_thread.join();
    }
    std::list<std::thread> threads;
    {
        // No thread can be added once the accept thread is joined. The list is moved out so that
        // joining happens without the mutex, which each connection thread needs to remove its
        // descriptor.
        std::lock_guard lock(m_impl->mutex);
        threads.swap(m_impl->threads);
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

ssl::context* LoopbackListener::tls_context() {
    // Null means plain TCP, and `with_stream` chooses the stream type by it.
    return m_impl->tls ? &*m_impl->tls : nullptr;
}

std::size_t LoopbackListener::connection_count() const {
    std::lock_guard lock(m_impl->mutex);
    // A running total that does not fall when connections end and includes failed TLS handshakes.
    return m_impl->connections;
}

}  // namespace halvet::testing
