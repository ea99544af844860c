#include "net/json_fetch.hpp"

#include "net/status.hpp"

namespace brenmar::net {

void check_document_status(const std::string& url, const Response& response) {
    // An error page, a redirect with nowhere to go or a 204 is not the document, even when its body
    // happens to decode.
    if (response.status != 200) throw status_failure(response.status, url::host_with_port(url), url::redacted(url));
}

nlohmann::ordered_json fetch_json(const std::string& url) {
    Response response = fetch(url);
    check_document_status(url, response);
    try {
        return decode::parse_generic(response.body);
    } catch (const decode::DecodeError& e) {
        throw decode::decoding_failure(e.what(), url::redacted(url));
    }
}

} // namespace brenmar::net
