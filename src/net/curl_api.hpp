#pragma once

// libcurl's entry points, resolved from libcurl.so.4 at run time when the first request is made.
// libcurl brings a long chain of shared libraries (TLS, Kerberos, LDAP, ...) whose loading
// would cost every start of the program, also those that never touch the network.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <string>

namespace brenmar::net {

struct CurlApi {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    CURLM* (*multi_init)();
    CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMcode (*multi_wakeup)(CURLM*);
    CURLMcode (*multi_cleanup)(CURLM*);
    const char* (*multi_strerror)(CURLMcode);
    CURLSH* (*share_init)();
    CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
    CURLSHcode (*share_cleanup)(CURLSH*);
    const char* (*share_strerror)(CURLSHcode);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
    void (*free)(void*);
    curl_version_info_data* (*version_info)(CURLversion);
    // OpenSSL's, from the TLS library libcurl brought along; null when it brought another one.
    struct Ssl {
        void (*ctx_set1_cert_store)(SSL_CTX*, X509_STORE*);
        void (*ctx_set_info_callback)(SSL_CTX*, void (*)(const SSL*, int where, int ret));
        int (*in_before)(const SSL*);
        SSL_SESSION* (*get_session)(const SSL*);
        int (*set_session)(SSL*, SSL_SESSION*);
        SSL_SESSION* (*session_dup)(const SSL_SESSION*);
        void (*session_free)(SSL_SESSION*);
        int (*is_init_finished)(const SSL*);
        void (*get0_alpn_selected)(const SSL*, const unsigned char**, unsigned int*);
    } ssl;
};

// Loaded and globally initialised once, safe against concurrent first uses; a libcurl that
// cannot be loaded or set up ends the process (there is no client without it).
const CurlApi& curl();

// Starts loading libcurl on a thread of its own, for a run that is about to make requests: the
// first request then finds it loaded, or waits for the rest. A libcurl that cannot be loaded is
// reported by the first request, as without this. Later calls do nothing and return false.
bool start_loading();
// Ends the thread start_loading() started, if any, once libcurl is loaded, and joins it;
// net::shut_down() calls it first.
void end_loading();

// The one fatal error of the network module: a message naming it on stderr, then the process ends
// with status 1 (its temporary files removed).
[[noreturn]] void fatal_client_error(const std::string& what);

} // namespace brenmar::net
