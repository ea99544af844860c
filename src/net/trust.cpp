#include "net/trust.hpp"

#include "net/curl_api.hpp"
#include "net/tls.hpp"
#include "util/immortal.hpp"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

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

struct State {
    std::mutex mutex;
    std::optional<Shared> shared;
};

// The file and folder libcurl itself would read for `easy`.
Settings settings_for(CURL* easy, const char* ca_file, const char* ca_dir) {
    Settings s;
    char* builtin = nullptr;
    if (ca_file)
        s.file = ca_file;
    else if (curl().easy_getinfo(easy, CURLINFO_CAINFO, &builtin) == CURLE_OK && builtin)
        s.file = builtin;
    builtin = nullptr;
    if (ca_dir)
        s.dir = ca_dir;
    else if (curl().easy_getinfo(easy, CURLINFO_CAPATH, &builtin) == CURLE_OK && builtin)
        s.dir = builtin;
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

} // namespace

X509_STORE* shared_store(CURL* easy, const char* ca_file, const char* ca_dir) {
    if (!tls::is_openssl()) return nullptr;
    Settings wanted = settings_for(easy, ca_file, ca_dir);
    if (wanted.file.empty() && wanted.dir.empty()) return nullptr;
    auto& s = util::immortal<State>();
    std::lock_guard lock(s.mutex);
    if (!s.shared) s.shared = Shared{wanted, load(wanted)};
    return s.shared->settings == wanted ? s.shared->store : nullptr;
}

} // namespace brenmar::net::trust
