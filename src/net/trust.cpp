#include "net/trust.hpp"

#include "net/curl_api.hpp"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace brenmar::net::trust {

namespace {

struct Settings {
    std::string file, dir; // empty: none
    bool operator==(const Settings&) const = default;
};

// The one store of the process, for the settings of the first HTTPS request that asked; null
// when those did not load. Never freed: connections may use it until the process ends.
struct Shared {
    Settings settings;
    X509_STORE* store = nullptr;
};

std::mutex mutex;
std::optional<Shared> shared;

bool tls_is_openssl() {
    const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
    return info && info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL/3.", 10) == 0 &&
           curl().ssl_ctx_set1_cert_store;
}

// The file and folder libcurl itself would read for `easy`.
Settings settings_for(CURL* easy, const char* ca_file, const char* ca_dir) {
    Settings s;
    char* builtin = nullptr;
    if (ca_file) s.file = ca_file;
    else if (curl().easy_getinfo(easy, CURLINFO_CAINFO, &builtin) == CURLE_OK && builtin) s.file = builtin;
    builtin = nullptr;
    if (ca_dir) s.dir = ca_dir;
    else if (curl().easy_getinfo(easy, CURLINFO_CAPATH, &builtin) == CURLE_OK && builtin) s.dir = builtin;
    return s;
}

// The store libcurl would build for each connection, or null when a part does not load.
X509_STORE* load(const Settings& s) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    bool ok = (s.file.empty() || X509_STORE_load_file(store, s.file.c_str()) == 1) &&
              (s.dir.empty() || X509_STORE_load_path(store, s.dir.c_str()) == 1);
    // Like libcurl: issuers in the store are tried first, and any certificate in it is an anchor.
    ok = ok && X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN) == 1;
    // Nothing of a failed load may stay queued for libcurl to report later.
    ERR_clear_error();
    if (ok) return store;
    X509_STORE_free(store);
    return nullptr;
}

CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* store) {
    curl().ssl_ctx_set1_cert_store(ssl_ctx, store);
    return CURLE_OK;
}

} // namespace

bool use_shared_store(CURL* easy, const char* ca_file, const char* ca_dir) {
    static const bool openssl = tls_is_openssl();
    if (!openssl) return false;
    Settings wanted = settings_for(easy, ca_file, ca_dir);
    if (wanted.file.empty() && wanted.dir.empty()) return false;
    X509_STORE* store;
    {
        std::lock_guard lock(mutex);
        if (!shared) shared = Shared{wanted, load(wanted)};
        if (!shared->store || shared->settings != wanted) return false;
        store = shared->store;
    }
    const CurlApi& api = curl();
    if (api.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx) != CURLE_OK) return false;
    // libcurl reads nothing itself; every connection of the shared store has the same (empty)
    // file and folder settings, so libcurl reuses connections and sessions only among them.
    if (api.easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(store)) != CURLE_OK ||
        api.easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr)) != CURLE_OK ||
        api.easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr)) != CURLE_OK) {
        api.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(nullptr));
        api.easy_setopt(easy, CURLOPT_CAINFO, wanted.file.empty() ? nullptr : wanted.file.c_str());
        api.easy_setopt(easy, CURLOPT_CAPATH, wanted.dir.empty() ? nullptr : wanted.dir.c_str());
        return false;
    }
    return true;
}

} // namespace brenmar::net::trust
