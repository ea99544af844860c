#pragma once

// The shared HTTP client behind net/client.hpp: libcurl multi handles, each driven by a thread
// of its own (a lane). Transfers to a host that multiplexes, or whose protocol is not known yet,
// all run on the first lane, so they share its connections (HTTP/2 connections carry many
// transfers at once), and so do plain-http ones; HTTPS transfers to a host that gives each its
// own connection are spread over the lanes, so their TLS handshakes and reads run in parallel.
// A share handle gives every transfer one DNS cache and one TLS session cache; callers on any
// thread only hand transfers over and wait.

#include "errors.hpp"

#include "net/curl_api.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace brenmar::net {

struct CurlEasyCleanup {
    void operator()(CURL* h) const { curl().easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

class Lane;

// One request in flight. The driver thread calls exactly one of finish() or cancelled(),
// after the handle has left the multi handle, and never both.
class Transfer {
public:
    explicit Transfer(std::string url);
    virtual ~Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    const std::string& url() const { return url_; }
    CURL* handle() const { return easy_.get(); }

    // The request ended, successfully or not; code is libcurl's result.
    virtual void finish(CURLcode code) noexcept = 0;
    // The request was withdrawn before it ended.
    virtual void cancelled() noexcept {}

    // curl's failure as the program reports it: the URL, curl's code and name, its error buffer;
    // a time-out says which host sent nothing, or could not be reached, for how long.
    InstallerError error(CURLcode code) const;
    // The status code of the response received last (0 before any).
    long status() const;
    // "HTTP status 404 Not Found for url (URL)".
    InstallerError status_error(long status) const;
    // One debug line on how the request ended: status, bytes, time, protocol, or the failure.
    void log_end(CURLcode code) const;

protected:
    // Sets one more option on the handle; a refusal becomes an InstallerError naming the URL.
    template <typename T> void set(CURLoption option, T value) {
        if (CURLcode c = curl().easy_setopt(easy_.get(), option, value); c != CURLE_OK) throw setopt_error(c);
    }

private:
    InstallerError setopt_error(CURLcode code) const;
    // Where the request went last: the URL, or the end of the redirect chain so far.
    std::string effective_url() const;
    // " (redirected to URL)" when the request ended elsewhere than it started, else empty.
    std::string redirect_note() const;
    static int on_socket(void* self, curl_socket_t, curlsocktype purpose);
    static int on_connected(void* self, char*, char*, int, int);
    static size_t on_header(char*, size_t size, size_t n, void* self);
    static int on_progress(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t);

    std::string url_;
    CurlEasy easy_;
    char errbuf_[CURL_ERROR_SIZE] = {};
    long stall_seconds_ = 0;
    // Between a new connection's socket and the request going out on it. Nothing has been
    // connected before the first name lookup, so it starts out set.
    bool connecting_ = true;
    // When the request went out or a byte of the response last came in, and how many body
    // bytes had come in then.
    std::chrono::steady_clock::time_point last_data_{};
    curl_off_t received_ = 0;
    bool stalled_ = false; // ended for want of data
    bool cancelled_ = false; // ended because requests were cancelled
    // Requests are logged only when the net target shows debug; the status of the response
    // whose headers are arriving, for the redirect hops.
    bool logged_ = false;
    long hop_status_ = 0;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    // The lane it was handed to; set by Client::start.
    Lane* lane_ = nullptr;
    friend class Client;
};

// What the responses so far told of each origin ("https://host:443"): true for HTTP/2, false
// for HTTP/1.x, as the last response from there came. Shared by the lanes.
class Protocols {
public:
    std::optional<bool> multiplexes(const std::string& origin) const;
    void learn(std::string origin, bool multiplexes);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, bool> known_;
};

// One multi handle and the thread that drives it.
class Lane {
public:
    // Throws std::exception when the handle or the thread cannot be made.
    explicit Lane(Protocols& protocols);
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Hands a configured transfer to the driver thread; it starts at once.
    void start(std::shared_ptr<Transfer> transfer);
    // Withdraws the transfers that have not ended yet and returns once the driver thread no
    // longer touches any of them.
    void cancel(std::vector<std::shared_ptr<Transfer>> transfers);

private:
    struct Command {
        std::vector<std::shared_ptr<Transfer>> transfers;
        bool cancel = false;
        bool* done = nullptr; // set under mutex_ when a cancel has been carried out
    };

    void run();
    void add(std::shared_ptr<Transfer> transfer);
    void remove(Transfer* transfer);
    // Notes whether the host of a finished transfer answered over a connection that multiplexes.
    void learn_protocol(CURL* easy);

    Protocols& protocols_;
    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cancelled_;
    std::vector<Command> commands_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
    std::thread driver_;
};

class Client {
public:
    // Built on first use, with its first lane; aborts the process if libcurl or TLS cannot be
    // set up.
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Hands a configured transfer to its lane; it starts at once. Throws InstallerError when the
    // transfer cannot be set up for it.
    void start(std::shared_ptr<Transfer> transfer);
    // Withdraws the transfers that have not ended yet and returns once no driver thread touches
    // any of them.
    void cancel(std::vector<std::shared_ptr<Transfer>> transfers);

private:
    // The lane for a transfer that gets a connection of its own; lanes are made when first needed.
    Lane& spread();

    Protocols protocols_;
    std::mutex mutex_; // guards lanes_ and next_
    std::vector<std::unique_ptr<Lane>> lanes_;
    Lane* first_ = nullptr; // lanes_[0], which stays for good
    std::size_t next_ = 0;
    std::size_t lane_limit_;
};

} // namespace brenmar::net
