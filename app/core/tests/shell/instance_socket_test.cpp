/*
 * Tests how a second launch passes its command and file URLs to the running copy over a Unix
 * socket. The server lives on the test's event loop and the client call blocks, so the client runs
 * on another thread while this one pumps events. Besides the normal hand-over, raw connections
 * send what the real client would not: garbled, over-size or no data at all. A request that is
 * refused gets no answer, and the client sees that as not activated. The last tests cover the
 * choice of socket path and the turning of command-line arguments into URLs.
 */
#include "app/core/shell/instance_socket.h"

#include "app/core/tests/process_support.h"
#include "app/core/tests/support/shell_test_support.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace halvet {
namespace {

using testing_shell::FakeEnv;
using testing_shell::TempDir;

// Runs the event loop until a blocking call on another thread has finished.
template <typename F>
auto call_while_serving(F call) {
    // Called directly on this thread, the client would wait for a server that cannot run until the
    // call returns. The flag is set after the result is stored, and the result is read only after
    // the join.
    std::atomic<bool> done = false;
    decltype(call()) result{};
    std::thread caller([&] {
        result = call();
        done = true;
    });
    testing_shell::eventually([&] {
        QCoreApplication::processEvents();
        return done.load();
    });
    caller.join();
    // One more round delivers events that were queued just as the call finished, so handlers have
    // run before the caller checks them.
    QCoreApplication::processEvents();
    return result;
}

// A raw client connection; -1 when nothing listens at `path`.
int connect_to(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends raw bytes as a client would, then tells whether the server answered anything.
bool raw_request_answered(const std::filesystem::path& path, const std::string& bytes) {
    const int fd = connect_to(path);
    if (fd < 0) {
        return true;  // counts as a failure of the test: the server must be listening
    }
    std::size_t sent = 0;
    // send may take only part of the data, so it is repeated from where it stopped. MSG_NOSIGNAL
    // turns a closed connection into an error return instead of a SIGPIPE that would end the test
    // process.
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the server hung up on us
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char reply[4];
    // The write side is shut by now, so the server sees the end of the request. The read blocks
    // until the server answers or closes, and both end of file and an error count as no answer.
    const bool got = ::read(fd, reply, sizeof(reply)) > 0;
    ::close(fd);
    return got;
}

TEST(InstanceSocket, SecondLaunchHandsOverActivateAndFiles) {
    TempDir dir;
    const auto path = dir.path() / "instance";
    std::vector<instance_socket::Request> received;
    InstanceServer server([&](instance_socket::Request request) { received.push_back(std::move(request)); });
    ASSERT_TRUE(server.listen(path));

    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask covers the rights of group and others: 0700 passes, 0755 would leave 0055.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the socket must be the user's own";

    // The escaped space checks that URLs travel unchanged, neither decoded nor escaped twice.
    const instance_socket::Request sent{"activate", {"file:///tmp/My%20Meeting.json", "file:///tmp/b"}};
    EXPECT_TRUE(call_while_serving([&] { return instance_socket::hand_over(path, sent); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].command, "activate");
    EXPECT_EQ(received[0].urls, sent.urls);
}

// The first copy may still be starting when the second launch hands over: the files must still arrive.
TEST(InstanceSocket, AHandOverBeforeTheFirstCopyListensIsNotLost) {
    TempDir dir;
    const auto path = dir.path() / "instance";
    std::vector<instance_socket::Request> received;
    InstanceServer server([&](instance_socket::Request request) { received.push_back(std::move(request)); });
    const instance_socket::Request sent{"activate", {"file:///tmp/late.json"}};
    std::atomic<bool> done = false;
    bool activated = false;
    // The client is started before the server listens, so it may find no socket at first and has
    // to keep trying until one appears.
    std::thread caller([&] {
        activated = instance_socket::hand_over(path, sent);
        done = true;
    });
    ASSERT_TRUE(server.listen(path));
    testing_shell::eventually([&] {
        QCoreApplication::processEvents();
        return done.load();
    });
    caller.join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(activated);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].urls, sent.urls);
}

TEST(InstanceSocket, ListeningReplacesALeftOverSocketFile) {
    TempDir dir;
    const auto path = dir.path() / "instance";
    {
        // A socket file whose owner is gone, as after a crash.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        // bind creates the file and close does not remove it. A plain bind to the same path would
        // then fail with "address in use", so listen() has to clear the file away first.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    int requests = 0;
    InstanceServer server([&](instance_socket::Request) { ++requests; });
    ASSERT_TRUE(server.listen(path));
    EXPECT_TRUE(call_while_serving([&] { return instance_socket::hand_over(path, {"activate", {}}); }));
    EXPECT_EQ(requests, 1);
}

TEST(InstanceSocket, NoListenerOrAGarbledRequestIsNotActivated) {
    TempDir dir;
    // The short limit bounds the time the client waits for a listener, which here never comes.
    EXPECT_FALSE(instance_socket::hand_over(dir.path() / "nobody", {"activate", {}}, std::chrono::milliseconds(100)));

    const auto path = dir.path() / "instance";
    int requests = 0;
    InstanceServer server([&](instance_socket::Request) { ++requests; });
    ASSERT_TRUE(server.listen(path));
    // Valid JSON with the closing newline, so the missing member is the only reason to refuse it.
    const std::string garbled = "{\"command\":\"activate\"}\n";  // no urls member
    const bool answered = call_while_serving([&] { return raw_request_answered(path, garbled); });
    EXPECT_FALSE(answered);
    EXPECT_EQ(requests, 0);
}

// Only the user can reach the socket, but a request is still read with a cap: an over-size one is dropped whole.
TEST(InstanceSocket, AnOverSizeRequestIsDroppedWithoutAnAnswer) {
    TempDir dir;
    const auto path = dir.path() / "instance";
    int requests = 0;
    InstanceServer server([&](instance_socket::Request) { ++requests; });
    ASSERT_TRUE(server.listen(path));
    // Without the newline the request never completes; with it, the line is complete but too long.
    // Both must be dropped.
    for (const bool with_newline : {false, true}) {
        std::string request = "{\"command\":\"activate\",\"urls\":[\"file:///";
        // The filler alone is as long as the cap, so the text before it already pushes the request
        // over.
        request.append(static_cast<std::size_t>(InstanceServer::kMaxRequestBytes), 'a');
        request += with_newline ? "\"]}\n" : "";
        const bool answered = call_while_serving([&] { return raw_request_answered(path, request); });
        EXPECT_FALSE(answered) << "newline: " << with_newline;
    }
    EXPECT_EQ(requests, 0);
}

// Only "activate" requests with a bounded file list are taken; anything else gets no answer and imports nothing.
TEST(InstanceSocket, UnknownCommandsAndOverlongFileListsAreRefused) {
    TempDir dir;
    const auto path = dir.path() / "instance";
    std::vector<instance_socket::Request> received;
    InstanceServer server([&](instance_socket::Request request) { received.push_back(std::move(request)); });
    ASSERT_TRUE(server.listen(path));
    // The refused commands below come with a list that would be accepted, so the command alone
    // decides those cases.
    auto urls = [](std::size_t count) { return std::vector<std::string>(count, "file:///tmp/m.json"); };
    struct Case {
        const char* name;
        instance_socket::Request request;
        bool taken;
    };
    const Case cases[] = {
        {"unknown command", {"quit", urls(1)}, false},
        {"empty command", {"", urls(1)}, false},
        {"activate in another case", {"Activate", urls(1)}, false},
        {"one file too many", {"activate", urls(InstanceServer::kMaxUrls + 1)}, false},
        {"as many files as allowed", {"activate", urls(InstanceServer::kMaxUrls)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        EXPECT_EQ(call_while_serving([&] { return instance_socket::hand_over(path, c.request); }), c.taken);
        // Asserted rather than expected, because the check below reads the first element.
        ASSERT_EQ(received.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_EQ(received[0].urls.size(), InstanceServer::kMaxUrls);
        }
    }
}

// Whether the server has closed `fd` (read gives end of file), without waiting for it.
bool closed_by_server(int fd) {
    // A zero timeout makes poll return at once. An open, silent connection gives no event, and
    // waiting data would make recv return 1; only a closed peer gives a readable socket with 0
    // bytes.
    pollfd entry{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&entry, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Silent connections are dropped after the idle limit, and no more than the cap are held open at once.
TEST(InstanceSocket, IdleConnectionsAreDroppedAndTheirNumberIsCapped) {
    TempDir dir;
    const auto path = dir.path() / "instance";
    // Time moves only when the test advances it, so the idle limit is checked without waiting.
    entity::ManualUiClock clock;
    int requests = 0;
    InstanceServer server([&](instance_socket::Request) { ++requests; }, nullptr, clock);
    ASSERT_TRUE(server.listen(path));

    std::vector<int> idle;
    for (std::size_t i = 0; i < InstanceServer::kMaxConnections; ++i) {
        idle.push_back(connect_to(path));
        ASSERT_GE(idle.back(), 0);
    }
    // A client's connect succeeds as soon as the kernel queues it, before the server has accepted
    // it. One pending timer per connection shows that the server now holds them all.
    ASSERT_TRUE(testing_shell::eventually([&] {
        QCoreApplication::processEvents();
        return clock.pending() == InstanceServer::kMaxConnections;
    }));
    // This connect still succeeds for the same reason; the refusal shows only when the server
    // closes it.
    const int over = connect_to(path);
    ASSERT_GE(over, 0);
    EXPECT_TRUE(testing_shell::eventually([&] {
        QCoreApplication::processEvents();
        return closed_by_server(over);
    })) << "a connection over the cap is closed at once";
    ::close(over);

    // Stops one millisecond short of the limit, where every connection must still be open. The
    // next single step reaches the limit exactly and closes them.
    clock.advance(InstanceServer::kIdleTimeoutMs - 1);
    for (int fd : idle) {
        EXPECT_FALSE(closed_by_server(fd));
    }
    clock.advance(1);
    for (int fd : idle) {
        EXPECT_TRUE(closed_by_server(fd));
        ::close(fd);
    }
    // The dropped connections no longer count against the cap.
    EXPECT_TRUE(call_while_serving([&] { return instance_socket::hand_over(path, {"activate", {}}); }));
    EXPECT_EQ(requests, 1);
}

TEST(InstanceSocket, PathIsInTheRuntimeFolderElseTheDataFolder) {
    FakeEnv env;
    env.variables = {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}};
    // The runtime folder wins while it is set, even though HOME is there as well.
    EXPECT_EQ(instance_socket::socket_path(env.environment()).value(), "/run/user/1000/app.halvet.Halvet.instance");
    env.variables.erase("XDG_RUNTIME_DIR");
    EXPECT_EQ(instance_socket::socket_path(env.environment()).value(),
              "/home/u/.local/share/app.halvet.Halvet/instance.sock");
    // The home folder alone is 126 characters, more than the 108 bytes Linux allows for a socket
    // address. The call must fail rather than give a path that cannot be bound.
    env.variables["HOME"] = "/home/" + std::string(120, 'u');
    EXPECT_FALSE(instance_socket::socket_path(env.environment()));
}

TEST(InstanceSocket, CommandLineFilesBecomeFileUrls) {
    // "-platform" and "--style" take the next argument as their value, so "offscreen" and
    // "windows" are not files. "-style=fusion" carries its own value and "-reverse" has none, so
    // neither swallows what follows. Relative names are resolved against the given folder:
    // "../up/x.json" from /home/u/work becomes /home/u/up/x.json. Spaces in a path are escaped,
    // while an argument that is already a file URL is kept as it is.
    const std::vector<std::string> arguments = {"meeting.json",
                                                "-platform",
                                                "offscreen",
                                                "-style=fusion",
                                                "-reverse",
                                                "--style",
                                                "windows",
                                                "/abs/My Meeting.json",
                                                "file:///kept%20as%20is",
                                                "../up/x.json"};
    EXPECT_EQ(instance_socket::file_urls_from_arguments(arguments, "/home/u/work"),
              (std::vector<std::string>{"file:///home/u/work/meeting.json", "file:///abs/My%20Meeting.json",
                                        "file:///kept%20as%20is", "file:///home/u/up/x.json"}));
}

}  // namespace
}  // namespace halvet
