#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace stovrin::test {

struct Header {
    std::string name;
    std::string value;
};

// One request as the server received it.
struct Request {
    std::string method;
    std::string path;
    std::string version;
    std::vector<Header> headers; // in arrival order, names in their original case
    std::string body;
    std::string raw; // every byte of the request as it arrived

    // The first header of that name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

// What the server sends back for one request, and how.
struct Reply {
    // Where the server stops sending and holds the connection open until the client leaves or the server stops.
    enum class Stall { None, BeforeStatus, AfterHeaders, AfterBody };

    int status = 200;
    std::string reason = "OK";                 // may be empty
    std::vector<Header> headers;               // "Content-Length" and "Connection: close" are added unless present
    std::string body;                          // any bytes
    std::optional<std::size_t> content_length; // announced length when it differs from the body's
    std::optional<std::string> raw;            // sent as it is instead of status line, headers and body
    std::chrono::milliseconds delay{0};        // before anything is sent
    Stall stall = Stall::None;
    std::size_t trickle_bytes = 0;                 // when not 0, the body goes out in pieces of this size...
    std::chrono::milliseconds trickle_interval{0}; // ...each after this pause

    // A reply that goes on and on: after the whole head and `body` (Body), or after the status line and `headers`
    // (Headers), the server keeps sending filler ('x' bytes, or header lines of 1 KiB) until the client leaves,
    // `stream_bytes` of it have gone out or `stream_time` has passed. A streamed body has no Content-Length
    // unless content_length gives one, and ends as any reply does once all of it is out; streamed header lines
    // never reach the end of the head, and the connection just closes.
    enum class Stream { None, Body, Headers };
    Stream stream = Stream::None;
    std::size_t stream_bytes = std::size_t{64} << 20;
    std::chrono::milliseconds stream_time{60000};

    // A 200 (or the given status) with "Content-Type: application/json" and the given body.
    static Reply json(std::string body, int status = 200, std::string reason = "OK");
    static Reply never_answer();
};

// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port for tests. It serves each connection on a thread
// of its own, answers one request per connection from the test's script, and records every request. Stopping
// (or destroying) it ends every stalled reply and joins all its threads. Request bodies are read by their
// Content-Length.
class LocalServer final {
public:
    // Called on the connection's thread; a script that shares state with the test must guard it.
    using Script = std::function<Reply(const Request&)>;

    explicit LocalServer(Script script = {});
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    void set_script(Script script);
    std::uint16_t port() const { return _port; }
    std::string base_url() const; // "http://127.0.0.1:<port>"
    std::vector<Request> requests() const;
    std::size_t connections() const { return _accepted; } // accepted so far, a request on them or not
    std::size_t bytes_sent() const { return _sent; }      // of all replies so far
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Requests read whose replies are not yet all sent, now and at the most so far.
    std::size_t in_flight() const { return _in_flight; }
    std::size_t most_in_flight() const { return _most_in_flight; }
    void stop();

    // A port on 127.0.0.1 that refuses connections: it stays bound, never listening, for the life of the process.
    static std::uint16_t refused_port();
    static std::string refused_url();
    // A port on 127.0.0.1 that takes connections (the kernel completes them) but never reads or answers: a
    // TLS handshake with it never completes, and a large request never finishes sending.
    static std::uint16_t silent_port();

private:
    enum class Wait { Ready, ClientGone, Stopping };

    void _accept_loop();
    void _serve(int fd);
    bool _read_request(int fd, Request& request);
    // Gives up, as when the client has gone, once `until` has passed.
    bool _send(int fd, std::string_view data,
               std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
    bool _send_reply(int fd, const Reply& reply, const std::function<void()>& finishing);
    bool _stream(int fd, const Reply& reply);
    // Waits for `how_long` (forever when nullopt) while discarding what the client sends.
    Wait _hold(int fd, std::optional<std::chrono::milliseconds> how_long);
    Wait _wait(int fd, short events, int timeout_ms);

    int _listen_fd = -1;
    int _wake_read = -1;
    int _wake_write = -1;
    std::uint16_t _port = 0;
    std::thread _acceptor;
    std::atomic<std::size_t> _accepted{0};
    std::atomic<std::size_t> _sent{0};
    std::atomic<std::size_t> _in_flight{0};
    std::atomic<std::size_t> _most_in_flight{0};

    mutable std::mutex _mutex;
    mutable std::condition_variable _arrived;
    bool _stopping = false;
    Script _script;
    std::vector<Request> _requests;
    std::vector<std::thread> _connections;
};

} // namespace stovrin::test
