#include "support/local_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace stovrin::test {
namespace {

// Tested only while the blank line that ends the head is still missing, so a head completed by the
// latest read passes even when that read took it over the limit.
constexpr std::size_t MAX_HEAD = 64 * 1024;
constexpr std::chrono::milliseconds DRAIN_LIMIT{2000};
constexpr std::size_t STREAM_PIECE = 64 * 1024;

// Folds ASCII letters only, whatever the locale. The four-iterator std::equal compares lengths
// too, so "Host" does not match "Hosts".
bool same_name(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Lets a header given by the script displace the one that _send_reply would add by itself.
bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return same_name(h.name, name); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Port and address go in network byte order. Port 0 asks the kernel for any free port, which
// bound_port then reads back.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The C socket API takes its addresses through the generic type.
const sockaddr* generic(const sockaddr_in* address) {
    return reinterpret_cast<const sockaddr*>(address);
}

std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("getsockname: ") + std::strerror(errno));
    }
    return ntohs(address.sin_port);
}

// The caller owns the descriptor. The socket is bound but not listening, so each caller chooses
// whether connections are refused or queued.
int bound_socket() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    const sockaddr_in address = loopback(0);
    if (bind(fd, generic(&address), sizeof address) != 0) {
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        close(fd);
        throw std::runtime_error(std::string("bind: ") + std::strerror(error));
    }
    return fd;
}

} // namespace

// Gives the value of the first header with that name, in any case. A header that is present but
// empty gives an empty string, not nullopt.
std::optional<std::string> Request::header(std::string_view name) const {
    const auto found =
        std::find_if(headers.begin(), headers.end(), [&](const Header& h) { return same_name(h.name, name); });
    return found == headers.end() ? std::nullopt : std::optional<std::string>(found->value);
}

Reply Reply::json(std::string body, int status, std::string reason) {
    Reply reply;
    reply.status = status;
    reply.reason = std::move(reason);
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

// The stall makes _send_reply hold the connection without a byte until the client leaves or the
// server stops.
Reply Reply::never_answer() {
    Reply reply;
    reply.stall = Stall::BeforeStatus;
    return reply;
}

// The pipe, the socket and the port must all be in place before the acceptor thread starts,
// because it uses them without a lock.
LocalServer::LocalServer(Script script) : _script(std::move(script)) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    _wake_read = wake[0];
    _wake_write = wake[1];
    try {
        _listen_fd = bound_socket();
        if (listen(_listen_fd, 64) != 0) {
            throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
        }
        _port = bound_port(_listen_fd);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the descriptors
        // are closed here.
        if (_listen_fd >= 0) {
            close(_listen_fd);
        }
        close(_wake_read);
        close(_wake_write);
        throw;
    }
    _acceptor = std::thread(&LocalServer::_accept_loop, this);
}

// The threads must be joined before the descriptors are closed; otherwise one could poll a number
// that the process has already reused.
LocalServer::~LocalServer() {
    stop();
    close(_listen_fd);
    close(_wake_read);
    close(_wake_write);
}

// Wakes and joins every thread; a later call returns at once. The acceptor goes first, so that no
// connection thread can be added after the list is taken.
void LocalServer::stop() {
    {
        const std::lock_guard lock(_mutex);
        if (_stopping) {
            return;
        }
        _stopping = true;
    }
    // The pipe is never read, so it stays readable and every wait in every thread sees it.
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = write(_wake_write, &byte, 1);
    _acceptor.join();
    std::vector<std::thread> connections;
    {
        const std::lock_guard lock(_mutex);
        // Taken out under the lock but joined without it: a connection thread locks the same mutex
        // to record its request, so joining while holding it would deadlock.
        connections.swap(_connections);
    }
    for (auto& thread : connections) {
        thread.join();
    }
}

// Holds for requests recorded from now on. A connection that has already copied the old script in
// _serve answers with that one.
void LocalServer::set_script(Script script) {
    const std::lock_guard lock(_mutex);
    _script = std::move(script);
}

std::string LocalServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(_port);
}

std::vector<Request> LocalServer::requests() const {
    const std::lock_guard lock(_mutex);
    return _requests;
}

// `count` is the total since the server was created, not the number of new arrivals. A request
// counts once it has been read whole, which is before its reply is made; false means that the time
// ran out first.
bool LocalServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    return _arrived.wait_for(lock, timeout, [&] { return _requests.size() >= count; });
}

std::uint16_t LocalServer::refused_port() {
    // Bound but never listening: the kernel answers every connection attempt with a reset, and no other
    // socket can take the port while this one holds it.
    static const int fd = bound_socket();
    static const std::uint16_t port = bound_port(fd);
    return port;
}

// The kernel completes the handshake for a listening socket by itself, so a client connects and
// sends, but nothing here accepts the connection or answers. The descriptor stays open for the
// life of the process, and every call gives the same port.
std::uint16_t LocalServer::silent_port() {
    static const int fd = [] {
        const int bound = bound_socket();
        // A small receive window, so that a request of a few megabytes already fills what the kernel takes in.
        const int window = 4096;
        setsockopt(bound, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        if (listen(bound, 64) != 0) {
            throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
        }
        return bound;
    }();
    static const std::uint16_t port = bound_port(fd);
    return port;
}

std::string LocalServer::refused_url() {
    return "http://127.0.0.1:" + std::to_string(refused_port());
}

// Waits for `events` on `fd`, for the stop signal or for the time-out (-1 for none). The pipe is
// looked at before the socket, so stopping wins when both are ready. Errors and hang-ups count as
// ready too: the caller's next recv or send then reports them.
LocalServer::Wait LocalServer::_wait(int fd, short events, int timeout_ms) {
    pollfd fds[2] = {{fd, events, 0}, {_wake_read, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 2, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (fds[1].revents & POLLIN)) {
            return Wait::Stopping;
        }
        if (ready == 0) {
            return Wait::Ready; // the time is up; the caller decides what that means
        }
        if (fds[0].revents & (events | POLLHUP | POLLERR | POLLNVAL)) {
            return Wait::Ready;
        }
    }
}

// Passes the time while watching the client, whose bytes are read and thrown away. Ready means
// that the time is up, ClientGone that the client closed its side or the connection failed.
// Without `how_long` only the client or stop() ends it.
LocalServer::Wait LocalServer::_hold(int fd, std::optional<std::chrono::milliseconds> how_long) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + how_long.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int timeout_ms = -1;
        if (how_long) {
            // Rounded up, so that 0.4 ms left waits 1 ms; rounding down would give 0 and end the
            // hold early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                return Wait::Ready;
            }
            timeout_ms = static_cast<int>(left);
        }
        const Wait waited = _wait(fd, POLLIN, timeout_ms);
        if (waited != Wait::Ready) {
            return waited;
        }
        char scratch[4096];
        const ssize_t got = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return Wait::ClientGone;
        }
    }
}

// Sends all of `data`, in as many writes as the kernel needs, and answers false on a stop, an
// error or when `until` has passed. A wait that timed out also comes back as Ready; the send then
// gets EAGAIN and the next round finds no time left.
bool LocalServer::_send(int fd, std::string_view data, std::optional<std::chrono::steady_clock::time_point> until) {
    while (!data.empty()) {
        int timeout_ms = -1;
        if (until) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now()).count();
            if (left <= 0) {
                return false;
            }
            timeout_ms = static_cast<int>(left);
        }
        if (_wait(fd, POLLOUT, timeout_ms) != Wait::Ready) {
            return false;
        }
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and by
        // default end the test process.
        const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return false;
        }
        _sent += static_cast<std::size_t>(sent);
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Sends `stream_bytes` of filler within `stream_time`, the last piece cut to fit: 100000 bytes go
// as 65536 and 34464. True only for a body sent in full. Filler headers give false even then,
// because their head never ends and there is no finished reply to drain after.
bool LocalServer::_stream(int fd, const Reply& reply) {
    const auto until = std::chrono::steady_clock::now() + reply.stream_time;
    std::string piece;
    if (reply.stream == Reply::Stream::Headers) {
        // "X-Filler: " is 10 bytes and the line end 2, so each line is exactly 1024 bytes and 64
        // of them fill a piece without cutting a header in two.
        const std::string line = "X-Filler: " + std::string(1024 - 12, 'x') + "\r\n";
        while (piece.size() < STREAM_PIECE) {
            piece += line;
        }
    } else {
        piece.assign(STREAM_PIECE, 'x');
    }
    for (std::size_t sent = 0; sent < reply.stream_bytes;) {
        const std::size_t size = std::min(piece.size(), reply.stream_bytes - sent);
        if (!_send(fd, std::string_view(piece).substr(0, size), until)) {
            return false;
        }
        sent += size;
    }
    return reply.stream == Reply::Stream::Body;
}

void LocalServer::_accept_loop() {
    for (;;) {
        if (_wait(_listen_fd, POLLIN, -1) != Wait::Ready) {
            return;
        }
        const int fd = accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        ++_accepted;
        // The flag is read under the lock that stop() sets it under, so a connection accepted
        // during a stop is closed here instead of getting a thread. Finished threads stay in the
        // list until stop() joins them.
        const std::lock_guard lock(_mutex);
        if (_stopping) {
            close(fd);
            return;
        }
        _connections.emplace_back(&LocalServer::_serve, this, fd);
    }
}

// Reads one request, leaving every byte received in `request.raw`. False covers malformed input, a
// client that closed too early and a stop alike.
bool LocalServer::_read_request(int fd, Request& request) {
    std::string& raw = request.raw;
    std::size_t head_end = std::string::npos;
    // True means "look again", not that bytes came: a passing error such as EAGAIN gives true as
    // well, so both loops test their own condition after each call.
    const auto receive = [&]() {
        if (_wait(fd, POLLIN, -1) != Wait::Ready) {
            return false;
        }
        char buffer[16384];
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        if (got == 0) {
            return false;
        }
        raw.append(buffer, static_cast<std::size_t>(got));
        return true;
    };
    while ((head_end = raw.find("\r\n\r\n")) == std::string::npos) {
        // Anything that does not start like a request line (a TLS handshake, say) gets a 400 at once.
        if ((!raw.empty() && (raw[0] < 'A' || raw[0] > 'Z')) || raw.size() > MAX_HEAD) {
            return false;
        }
        if (!receive()) {
            return false;
        }
    }

    // These views point into `raw`, which may move when it grows, so they must not be used once
    // the body is being received.
    std::string_view head(raw.data(), head_end);
    const auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    const auto second_space = request_line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
        return false;
    }
    request.method = std::string(request_line.substr(0, first_space));
    // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 bytes from 4 on.
    request.path = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    request.version = std::string(request_line.substr(second_space + 1));
    // The head stops before its closing blank line, so a request without headers has no line end
    // in it and leaves nothing to parse.
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        request.headers.push_back({std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    }

    // Content-Length alone sets the body's size; without it the body is empty. A value that is no
    // number, or too large for the type, makes std::stoul throw and the request fail.
    std::size_t length = 0;
    if (const auto declared = request.header("Content-Length")) {
        try {
            length = std::stoul(*declared);
        } catch (const std::exception&) {
            return false;
        }
    }
    // A client such as libcurl may hold back a large body until it gets this interim answer, so it
    // has to go out before the body is awaited.
    const auto expect = request.header("Expect");
    if (expect && same_name(*expect, "100-continue") && !_send(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
        return false;
    }
    const std::size_t body_start = head_end + 4;
    while (raw.size() < body_start + length) {
        if (!receive()) {
            return false;
        }
    }
    request.body = raw.substr(body_start, length);
    return true;
}

// Plays the reply in order: delay, head, body, filler, with a stall at the point the reply names.
// True means that it went out whole and the client may still be reading; after false, _serve
// closes at once. `finishing` is called just before the last write of a plain reply.
bool LocalServer::_send_reply(int fd, const Reply& reply, const std::function<void()>& finishing) {
    using Stall = Reply::Stall;
    using Stream = Reply::Stream;
    if (reply.delay.count() > 0 && _hold(fd, reply.delay) != Wait::Ready) {
        return false;
    }
    if (reply.stall == Stall::BeforeStatus) {
        _hold(fd, std::nullopt);
        return false;
    }
    std::string head;
    std::string_view body = reply.body;
    if (reply.raw) {
        // A raw reply stands for the whole response: status, headers and `reply.body` are left
        // out, and the empty head sends nothing.
        body = *reply.raw;
    } else {
        head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& h : reply.headers) {
            head += h.name + ": " + h.value + "\r\n";
        }
        // A streamed body without a stated length gets no Content-Length, so the client takes it
        // to end when the connection closes. A stated length is sent as it is, even if it differs
        // from the body's size.
        const bool length_known = reply.stream != Stream::Body || reply.content_length;
        if (!has_header(reply.headers, "Content-Length") && length_known) {
            head += "Content-Length: " + std::to_string(reply.content_length.value_or(reply.body.size())) + "\r\n";
        }
        if (!has_header(reply.headers, "Connection")) {
            head += "Connection: close\r\n";
        }
        // Filler headers continue this head, so the blank line that would end it is held back.
        if (reply.stream != Stream::Headers) {
            head += "\r\n";
        }
    }
    // A reply that ends with this write leaves the count of requests in flight before its last bytes go: the
    // client may send its next request as soon as it has them, before this thread goes on.
    const bool ends_plainly = reply.stream == Stream::None && reply.stall == Stall::None;
    // With an empty body the loop below never runs, so the head is the last write.
    if (ends_plainly && body.empty()) {
        finishing();
    }
    if (!_send(fd, head)) {
        return false;
    }
    if (reply.stream == Stream::Headers) {
        return _stream(fd, reply);
    }
    if (reply.stall == Stall::AfterHeaders) {
        _hold(fd, std::nullopt);
        return false;
    }
    const std::size_t piece = reply.trickle_bytes > 0 ? reply.trickle_bytes : std::max<std::size_t>(body.size(), 1);
    // With 10 bytes trickled 4 at a time, pieces start at 0, 4 and 8, each after its own interval;
    // at 8 the rest fits, so `finishing` runs before those last 2 bytes.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (reply.trickle_bytes > 0 && _hold(fd, reply.trickle_interval) != Wait::Ready) {
            return false;
        }
        if (ends_plainly && at + piece >= body.size()) {
            finishing();
        }
        if (!_send(fd, body.substr(at, piece))) {
            return false;
        }
    }
    if (reply.stream == Stream::Body && !_stream(fd, reply)) {
        return false;
    }
    if (reply.stall == Stall::AfterBody) {
        _hold(fd, std::nullopt);
        return false;
    }
    return true;
}

// Owns `fd` and closes it on each way out. A request that could not be read gets a 400 and is
// neither recorded nor passed to the script.
void LocalServer::_serve(int fd) {
    Request request;
    if (!_read_request(fd, request)) {
        _send(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        close(fd);
        return;
    }
    Script script;
    {
        const std::lock_guard lock(_mutex);
        _requests.push_back(request);
        script = _script;
    }
    _arrived.notify_all();
    const std::size_t now_in_flight = ++_in_flight;
    std::size_t most = _most_in_flight.load();
    // Raises the peak without a lock. If another thread changed it first, the exchange fails and
    // loads the new value: with 4 in flight, a peak that moved from 2 to 3 is tried again, one
    // that moved to 5 is left alone.
    while (most < now_in_flight && !_most_in_flight.compare_exchange_weak(most, now_in_flight)) {
    }
    // Runs without the mutex, so a script may call requests() or set_script() without deadlock. An
    // empty script gives the default reply.
    const Reply reply = script ? script(request) : Reply{};
    bool counted_out = false;
    // _send_reply may have called this already, and the call after it covers stalls, streams and
    // failed sends; the flag makes sure that the request is subtracted only once.
    const auto count_out = [&] {
        if (!std::exchange(counted_out, true)) {
            --_in_flight;
        }
    };
    const bool sent = _send_reply(fd, reply, count_out);
    count_out();
    if (sent) {
        // Closing while the client still sends would reset the connection and could cost it the reply's tail.
        shutdown(fd, SHUT_WR);
        _hold(fd, DRAIN_LIMIT);
    }
    close(fd);
}

} // namespace stovrin::test
