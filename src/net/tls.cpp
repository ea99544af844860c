#include "net/tls.hpp"

#include "net/curl_api.hpp"

#include <openssl/ssl.h>

#include <cstring>

namespace brenmar::net::tls {

namespace {

bool sessions_copyable() {
    const CurlApi::Ssl& ssl = curl().ssl;
    return ssl.ctx_set_info_callback && ssl.in_before && ssl.get_session && ssl.set_session && ssl.session_dup &&
           ssl.session_free;
}

// Called as a handshake starts: for the connection's first one, after libcurl has handed it the
// host's session and before the hello that offers it is built.
void on_state(const SSL* connection, int where, int) {
    const CurlApi::Ssl& ssl = curl().ssl;
    if (!(where & SSL_CB_HANDSHAKE_START) || !ssl.in_before(connection)) return;
    SSL_SESSION* shared = ssl.get_session(connection);
    if (!shared) return;
    // Without a copy the connection resumes with the shared session as it is.
    if (SSL_SESSION* own = ssl.session_dup(shared)) {
        ssl.set_session(const_cast<SSL*>(connection), own);
        ssl.session_free(own);
    }
}

CURLcode on_context(CURL*, void* context, void* store) {
    auto* ctx = static_cast<SSL_CTX*>(context);
    const CurlApi::Ssl& ssl = curl().ssl;
    if (store) ssl.ctx_set1_cert_store(ctx, static_cast<X509_STORE*>(store));
    static const bool copies = sessions_copyable();
    if (copies) ssl.ctx_set_info_callback(ctx, &on_state);
    return CURLE_OK;
}

} // namespace

bool is_openssl() {
    static const bool openssl = [] {
        const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
        return info && info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL/3.", 10) == 0 &&
               curl().ssl.ctx_set1_cert_store;
    }();
    return openssl;
}

CURLcode set_up(CURL* easy, X509_STORE* store) {
    if (!is_openssl()) return CURLE_OK;
    const CurlApi& api = curl();
    if (CURLcode c = api.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_context); c != CURLE_OK) return c;
    return api.easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(store));
}

} // namespace brenmar::net::tls
