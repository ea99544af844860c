#include "net/curl_api.hpp"

#include "temp_files.hpp"
#include "util/immortal.hpp"

#include <openssl/crypto.h>

#include <dlfcn.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

namespace brenmar::net {

void fatal_client_error(const std::string& what) {
    std::fprintf(stderr, "src/net/mod: cannot build the HTTP client: %s\n", what.c_str());
    // An end, not a crash: no core dump, and the run's temporary files go. Other threads may still
    // run, so the exit handlers are not run under them.
    temp_files::remove_all_and_hold();
    std::fflush(nullptr);
    ::_exit(1);
}

namespace {

// What loading libcurl gave: its entry points, or why there are none.
struct Loaded {
    CurlApi api{};
    std::string error; // empty: loaded and set up
};

Loaded load_or_fail() {
    Loaded out;
    // Never closed: the client lives until the process ends.
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* why = dlerror();
        out.error = why ? why : "libcurl.so.4 cannot be loaded";
        return out;
    }
    auto sym = [lib, &out](auto& fn, const char* name) {
        void* p = dlsym(lib, name);
        if (!p && out.error.empty()) out.error = std::string("libcurl.so.4 lacks ") + name;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    CurlApi& api = out.api;
    sym(api.easy_init, "curl_easy_init");
    sym(api.easy_cleanup, "curl_easy_cleanup");
    sym(api.easy_setopt, "curl_easy_setopt");
    sym(api.easy_getinfo, "curl_easy_getinfo");
    sym(api.easy_strerror, "curl_easy_strerror");
    sym(api.multi_init, "curl_multi_init");
    sym(api.multi_setopt, "curl_multi_setopt");
    sym(api.multi_add_handle, "curl_multi_add_handle");
    sym(api.multi_remove_handle, "curl_multi_remove_handle");
    sym(api.multi_perform, "curl_multi_perform");
    sym(api.multi_info_read, "curl_multi_info_read");
    sym(api.multi_poll, "curl_multi_poll");
    sym(api.multi_wakeup, "curl_multi_wakeup");
    sym(api.multi_cleanup, "curl_multi_cleanup");
    sym(api.multi_strerror, "curl_multi_strerror");
    sym(api.share_init, "curl_share_init");
    sym(api.share_setopt, "curl_share_setopt");
    sym(api.share_cleanup, "curl_share_cleanup");
    sym(api.share_strerror, "curl_share_strerror");
    sym(api.url, "curl_url");
    sym(api.url_cleanup, "curl_url_cleanup");
    sym(api.url_set, "curl_url_set");
    sym(api.url_get, "curl_url_get");
    sym(api.free, "curl_free");
    sym(api.version_info, "curl_version_info");
    // Looked up among libcurl's own dependencies.
    auto ssl_sym = [lib](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    };
    ssl_sym(api.ssl.ctx_set1_cert_store, "SSL_CTX_set1_cert_store");
    ssl_sym(api.ssl.ctx_set_info_callback, "SSL_CTX_set_info_callback");
    ssl_sym(api.ssl.in_before, "SSL_in_before");
    ssl_sym(api.ssl.get_session, "SSL_get_session");
    ssl_sym(api.ssl.set_session, "SSL_set_session");
    ssl_sym(api.ssl.session_dup, "SSL_SESSION_dup");
    ssl_sym(api.ssl.session_free, "SSL_SESSION_free");
    ssl_sym(api.ssl.is_init_finished, "SSL_is_init_finished");
    ssl_sym(api.ssl.get0_alpn_selected, "SSL_get0_alpn_selected");
    CURLcode (*global_init)(long) = nullptr;
    sym(global_init, "curl_global_init");
    if (!out.error.empty()) return out;
    // This also sets up OpenSSL; its failure is the client's only fatal error.
    if (CURLcode c = global_init(CURL_GLOBAL_DEFAULT); c != CURLE_OK) out.error = api.easy_strerror(c);
    return out;
}

// Loaded once, by the first thread that asks (the loading thread or the first request); the
// others wait for it.
const Loaded& loaded() {
    static const Loaded result = [] {
        try {
            return load_or_fail();
        } catch (const std::bad_alloc&) {
            Loaded failed;
            failed.error = "out of memory";
            return failed;
        }
    }();
    return result;
}

// The thread that loads libcurl ahead of the first request. It then waits for end_loading(),
// which joins it: until then it is not a thread that ended without being joined, also when the
// process ends at once (an interruption, a libcurl that cannot be used).
struct Loader {
    std::mutex mutex;
    std::condition_variable released_changed;
    bool started = false;
    bool released = false;
    std::thread thread;
};

Loader& loader() { return util::immortal<Loader>(); }

} // namespace

const CurlApi& curl() {
    static const CurlApi& api = []() -> const CurlApi& {
        const Loaded& l = loaded();
        if (!l.error.empty()) fatal_client_error(l.error);
        return l.api;
    }();
    return api;
}

bool start_loading() {
    Loader& l = loader();
    {
        std::lock_guard lock(l.mutex);
        if (l.started) return false;
        l.started = true;
        // OpenSSL pins itself in memory with a dlopen() of its own as it first starts, which
        // would wait for the whole of libcurl's.
        OPENSSL_init_crypto(0, nullptr);
        try {
            // Whatever fails here is reported by the first request, which finds it failed.
            l.thread = std::thread([&l] {
                loaded();
                std::unique_lock wait(l.mutex);
                l.released_changed.wait(wait, [&l] { return l.released; });
            });
        } catch (...) {
            return true;
        }
    }
    // Meanwhile this thread sets up OpenSSL as curl_global_init would, with the same options
    // (its error texts, the system's configuration, the built-in engines), and curl_global_init
    // then finds most of it done.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ENGINE_ALL_BUILTIN,
                        nullptr);
    return true;
}

void end_loading() {
    Loader& l = loader();
    std::thread thread;
    {
        std::lock_guard lock(l.mutex);
        l.released = true;
        thread = std::move(l.thread);
    }
    l.released_changed.notify_all();
    if (thread.joinable()) thread.join();
}

} // namespace brenmar::net
