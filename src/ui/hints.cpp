#include "ui/hints.hpp"

#include "actions/client.hpp"
#include "actions/mmc_pack.hpp"
#include "net/request_error.hpp"
#include "net/url.hpp"

#include <algorithm>
#include <charconv>

namespace brenmar::ui {

namespace {

namespace request_error = net::request_error;
using request_error::FAILED;

// The curl code of a failed request ("...url (U): [7] Couldn't connect..."), or -1.
int curl_code(std::string_view message) {
    auto start = message.find(FAILED);
    if (start == std::string_view::npos) return -1;
    const std::string code_open = std::string(request_error::AFTER_URL) + "[";
    auto open = message.find(code_open, start);
    if (open == std::string_view::npos) return -1;
    std::string_view rest = message.substr(open + code_open.size());
    int code = -1;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (ec != std::errc() || end == rest.data() + rest.size() || *end != ']') return -1;
    return code;
}

// The host of the URL at the start of text, with its port; IPv6 addresses keep their brackets.
std::string host_of(std::string_view text) {
    return net::url::host_with_port(std::string(text.substr(0, text.find_first_of(") "))));
}

// The host the failing connection was made to: the last hop of a redirect chain when there was one.
std::string failing_host(std::string_view message) {
    if (auto hop = message.rfind(request_error::REDIRECTED); hop != std::string_view::npos)
        return host_of(message.substr(hop + request_error::REDIRECTED.size()));
    return host_of(message.substr(message.find(FAILED) + FAILED.size()));
}

// A request that got no connection or no data within the stall limit ("...url (U): no data from H
// for 60 s").
bool stalled(std::string_view message) {
    auto start = message.find(FAILED);
    if (start == std::string_view::npos) return false;
    for (std::string_view what : {request_error::NO_CONNECTION, request_error::NO_DATA})
        if (message.find(std::string(request_error::AFTER_URL) + std::string(what), start) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

std::string hint_for(std::string_view message, FrontEnd front) {
    constexpr const char* NETWORK = "Check your network connection or proxy settings (HTTPS_PROXY)";
    const bool window = front == FrontEnd::Window;
    if (message.find(actions::client::NO_PROFILES) != std::string_view::npos)
        return window ? "Start the official launcher once, or install without a profile (untick Generate Profile)"
                      : "Start the official launcher once, or install without a profile (-p false)";
    if (message.starts_with(actions::mmc_pack::INSTANCE_EXISTS))
        return window ? "Choose another folder, or tick Generate Instance Zip to write an instance zip instead"
                      : "Choose another folder with --dir, or write an instance zip instead (-z true)";
    if (stalled(message)) return NETWORK;

    switch (curl_code(message)) {
    // A proxy or host name that does not resolve, a refused connection, a transfer past its time
    // limit, a connection that broke off.
    case 5:
    case 6:
    case 7:
    case 28:
    case 56:
        return NETWORK;
    // The trusted certificates cannot be read.
    case 77:
        return "The trusted certificates could not be read. Check that SSL_CERT_FILE and SSL_CERT_DIR, when set, "
               "name a readable file of PEM certificates and a folder of them.";
    // The peer's certificate is not trusted or names another host.
    case 60: {
        std::string host = failing_host(message);
        if (host.empty()) host = "the server";
        return "The certificate of " + host +
               " is not trusted here or names another host. If a proxy or your organisation signs the "
               "connections, point SSL_CERT_FILE at its certificate authority (a PEM file).";
    }
    default:
        return {};
    }
}

} // namespace brenmar::ui
