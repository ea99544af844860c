#include "net/trust.hpp"

#include "net/curl_api.hpp"
#include "net/tls.hpp"
#include "util/immortal.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <filesystem>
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

// A store with the certificates of one file, read before libcurl was loaded.
struct Ahead {
    std::string file;
    X509_STORE* store = nullptr;
};

struct State {
    std::mutex mutex;
    std::optional<Shared> shared;
    std::optional<Ahead> ahead;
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

// Whether a and b name one file (also through links), as far as the file system tells.
bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// The store libcurl would build for each connection, or null when a part does not load; its file
// part already read into `ahead` when that is not null.
X509_STORE* load(const Settings& s, X509_STORE* ahead = nullptr) {
    X509_STORE* store = ahead ? ahead : X509_STORE_new();
    if (!store) return nullptr;
    bool ok = (ahead || s.file.empty() || X509_STORE_load_file(store, s.file.c_str()) == 1) &&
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
    if (!s.shared) {
        X509_STORE* ahead = nullptr;
        if (s.ahead && !wanted.file.empty() && same_file(s.ahead->file, wanted.file)) ahead = s.ahead->store;
        // One read ahead for another file is of no use.
        if (s.ahead && !ahead) X509_STORE_free(s.ahead->store);
        s.ahead.reset();
        s.shared = Shared{wanted, load(wanted, ahead)};
    }
    return s.shared->settings == wanted ? s.shared->store : nullptr;
}

void read_ahead() {
    std::string file;
    if (const char* named = std::getenv("SSL_CERT_FILE"); named && *named)
        file = named;
    else if (const char* fallback = X509_get_default_cert_file())
        file = fallback;
    if (file.empty()) return;
    auto& s = util::immortal<State>();
    std::lock_guard lock(s.mutex);
    if (s.shared || s.ahead) return;
    X509_STORE* store = X509_STORE_new();
    if (!store) return;
    // A file that does not load is read again by the request, which reports it.
    if (X509_STORE_load_file(store, file.c_str()) == 1)
        s.ahead = Ahead{file, store};
    else
        X509_STORE_free(store);
    ERR_clear_error();
}

} // namespace brenmar::net::trust
