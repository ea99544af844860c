#include "net/failure_words.hpp"

#include "net/url.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cstring>

namespace brenmar::net {

namespace {

// text after prefix when it starts with it; otherwise text as it is.
std::string_view after_prefix(std::string_view text, std::string_view prefix) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// " (DETAIL)", or nothing for an empty detail.
std::string in_parentheses(std::string_view detail) {
    return detail.empty() ? std::string() : fmt::format(" ({})", detail);
}

// The system's description of an error number, as a clause starts ("connection refused").
std::string os_reason(long os_errno) {
    std::string reason = std::strerror(static_cast<int>(os_errno));
    // An initialism keeps its capitals.
    const bool initialism = reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[1]));
    if (!reason.empty() && !initialism)
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

// The host and port libcurl says it tried to connect to ("Failed to connect to H port P after N
// ms"): the proxy's when the request went through one. Empty when the detail says otherwise.
struct ConnectTarget {
    std::string_view host, port;
    bool empty() const { return host.empty(); }
};

ConnectTarget connect_target(std::string_view detail) {
    constexpr std::string_view START = "Failed to connect to ";
    if (!detail.starts_with(START)) return {};
    detail.remove_prefix(START.size());
    auto port_at = detail.find(" port ");
    if (port_at == std::string_view::npos) return {};
    std::string_view host = detail.substr(0, port_at);
    std::string_view port = detail.substr(port_at + 6);
    port = port.substr(0, port.find_first_not_of("0123456789"));
    if (host.empty() || port.empty()) return {};
    return {host, port};
}

// "could not connect to HOST:PORT", or "to proxy HOST:PORT" when libcurl tried another host or
// port than the URL's.
std::string connect_failure(const ConnectTarget& target, const std::string& url) {
    const bool ipv6 = target.host.find(':') != std::string_view::npos;
    const std::string name = ipv6 ? fmt::format("[{}]", target.host) : std::string(target.host);
    const std::string tried = fmt::format("{}:{}", name, target.port);
    const std::string url_host = url::host_of(url), url_host_port = url::host_with_port(url);
    // A URL without a port names its host alone.
    const bool the_url = tried == url_host_port || (url_host_port == url_host && name == url_host);
    return fmt::format("could not connect to {}{}", the_url ? "" : "proxy ", tried);
}

} // namespace

std::string failure_words(const CurlFailure& failed) {
    const std::string host = failed.host.empty() ? "the server" : failed.host;
    const long os_errno = failed.os_errno;
    const std::string_view reason = failed.reason;
    // libcurl's detail, without the code's own text again ("...after 0 ms: Couldn't connect to server").
    std::string_view detail = failed.detail;
    if (detail == reason)
        detail = {};
    else if (detail.ends_with(reason) && detail.substr(0, detail.size() - reason.size()).ends_with(": "))
        detail.remove_suffix(reason.size() + 2);
    switch (failed.code) {
    case CURLE_COULDNT_CONNECT: {
        ConnectTarget target = connect_target(detail);
        std::string what =
            target.empty() ? "could not connect to " + host : connect_failure(target, failed.effective_url);
        if (os_errno != 0) what += in_parentheses(os_reason(os_errno));
        return what;
    }
    // libcurl names the host or proxy it looked up ("Could not resolve host: NAME").
    case CURLE_COULDNT_RESOLVE_HOST: {
        std::string_view name = after_prefix(detail, "Could not resolve host: ");
        return fmt::format("could not resolve host {}",
                           name.size() < detail.size() ? std::string(name) : url::host_of(failed.effective_url));
    }
    case CURLE_COULDNT_RESOLVE_PROXY: {
        std::string_view name = after_prefix(detail, "Could not resolve proxy: ");
        return name.size() < detail.size() ? fmt::format("could not resolve proxy {}", name)
                                           : std::string("could not resolve the proxy");
    }
    case CURLE_PEER_FAILED_VERIFICATION:
        detail = after_prefix(after_prefix(detail, "SSL certificate problem: "), "SSL: ");
        return fmt::format("could not verify the certificate of {}{}", host, in_parentheses(detail));
    case CURLE_SSL_CACERT_BADFILE:
        return fmt::format("could not read the trusted certificates{}", in_parentheses(detail));
    case CURLE_PARTIAL_FILE:
        return fmt::format("the response from {} ended early{}", host, in_parentheses(detail));
    case CURLE_RECV_ERROR:
        return fmt::format("the connection to {} broke off{}", host,
                           in_parentheses(detail.empty() && os_errno != 0 ? os_reason(os_errno) : detail));
    default:
        break;
    }
    if (cause_of(failed.code) == InstallerError::Cause::Kind::Tls)
        return fmt::format("the TLS connection to {} failed{}", host, in_parentheses(detail));
    std::string what(reason);
    if (!detail.empty()) what += fmt::format(": {}", detail);
    // libcurl's own text leaves out the system's reason.
    if (os_errno != 0) what += in_parentheses(os_reason(os_errno));
    return what;
}

InstallerError::Cause::Kind cause_of(CURLcode code) {
    using Kind = InstallerError::Cause::Kind;
    switch (code) {
    // A proxy or host name that does not resolve, a refused connection, a transfer past its time
    // limit, a connection that broke off.
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
        return Kind::Connection;
    case CURLE_PEER_FAILED_VERIFICATION:
        return Kind::Certificate;
    case CURLE_SSL_CACERT_BADFILE:
        return Kind::TrustStore;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return Kind::Tls;
    default:
        return Kind::Request;
    }
}

bool unreachable(CURLcode code) {
    return code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
           code == CURLE_OPERATION_TIMEDOUT;
}

} // namespace brenmar::net
