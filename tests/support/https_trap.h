#pragma once

#include "support/local_server.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace stovrin::test {

// While one lives, every https:// request of the process goes to `world` instead of the network, through libcurl's
// https_proxy variable: a request to a service of the world (api.openai.com, say) reaches it as a CONNECT to that
// host, so that a test sees whether such a request was made at all. Requests to 127.0.0.1 still go direct
// (no_proxy), as do plain http:// ones.
class HttpsTrap final {
public:
    explicit HttpsTrap(const LocalServer& world) : _outer(saved("https_proxy")), _outer_upper(saved("HTTPS_PROXY")) {
        ::setenv("https_proxy", world.base_url().c_str(), 1);
        ::unsetenv("HTTPS_PROXY");
    }
    ~HttpsTrap() {
        restore("https_proxy", _outer);
        restore("HTTPS_PROXY", _outer_upper);
    }
    HttpsTrap(const HttpsTrap&) = delete;
    HttpsTrap& operator=(const HttpsTrap&) = delete;

    // The host and port of a request that the trap caught, as its CONNECT names them ("api.openai.com:443").
    static std::string target(const Request& request) { return request.method == "CONNECT" ? request.path : ""; }

private:
    static std::optional<std::string> saved(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> _outer;
    std::optional<std::string> _outer_upper;
};

} // namespace stovrin::test
