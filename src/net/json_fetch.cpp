/*
 * Fetches first and decodes after, so the response status is still at hand when the body will not
 * parse.
 */
#include "net/json_fetch.hpp"

namespace brenmar::net {

nlohmann::ordered_json fetch_json(const std::string& url) {
    Response response = fetch(url);
    try {
        return decode::parse_generic(response.body);
    } catch (const decode::DecodeError& e) {
        throw decode::decoding_failure(e.what(), url::redacted(url), response.status);
    }
}

} // namespace brenmar::net
