/*
 * Sets up one libcurl share handle, through which transfers on different threads use the same DNS
 * cache and TLS session cache. The handle is made once and handed out by shared_data().
 */
#include "net/share.hpp"

#include "net/curl_api.hpp"
#include "util/immortal.hpp"

#include <mutex>
#include <string>

namespace brenmar::net {

namespace {

// Handles are set up on the callers' threads and cleaned up wherever the last owner lets go,
// hence the locks libcurl takes through these callbacks.
class Share {
  public:
    Share() : share_(curl().share_init()) {
        if (!share_) fatal_client_error("curl_share_init failed");
        // The lock callbacks and the pointer they receive are set before any data is shared, so
        // shared data is never without its locks.
        check(curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock));
        check(curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock));
        check(curl().share_setopt(share_, CURLSHOPT_USERDATA, static_cast<void*>(this)));
        check(curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION));
        check(curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS));
    }
    CURLSH* handle() const { return share_; }

  private:
    void check(CURLSHcode code) {
        if (code == CURLSHE_OK) return;
        std::string why = curl().share_strerror(code);
        curl().share_cleanup(share_);
        fatal_client_error(why);
    }
    // One mutex per kind of data, so DNS lookups don't hold up TLS sessions. The access mode is
    // ignored: readers exclude each other too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Share*>(self)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Share*>(self)->mutexes_[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        auto i = static_cast<std::size_t>(data);
        // Lock and unlock both come through here, so a kind beyond the array falls to mutex 0 in
        // both.
        return i < CURL_LOCK_DATA_LAST ? i : 0;
    }

    CURLSH* share_;
    std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

} // namespace

CURLSH* shared_data() { return util::immortal<Share>().handle(); }

} // namespace brenmar::net
