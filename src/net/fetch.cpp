#include "net/http.hpp"

#include "net/cancel.hpp"
#include "net/client.hpp"
#include "net/transfer.hpp"

#include <fmt/format.h>

#include <future>
#include <unordered_map>

namespace brenmar::net {

namespace {

// Collects the whole body in memory, up to MAX_BODY_BYTES; the caller waits on the future.
class BodyTransfer final : public Transfer {
  public:
    explicit BodyTransfer(const std::string& url) : Transfer(url) {
        set(CURLOPT_WRITEFUNCTION, &BodyTransfer::write);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    }

    std::future<Response> result() { return done_.get_future(); }

    void finish(CURLcode code) noexcept override {
        try {
            if (out_of_memory_)
                done_.set_exception(std::make_exception_ptr(InstallerError(
                    fmt::format("error reading response body for url ({}): out of memory", shown_url()))));
            else if (too_large_)
                done_.set_exception(std::make_exception_ptr(
                    InstallerError(fmt::format("response body of {} exceeds {} MiB", shown_url(), MAX_BODY_BYTES >> 20),
                                   cause(InstallerError::Cause::Kind::TooLarge))));
            else if (code != CURLE_OK)
                done_.set_exception(std::make_exception_ptr(error(code)));
            else {
                response_.status = status();
                done_.set_value(std::move(response_));
            }
        } catch (...) {
            done_.set_exception(std::current_exception());
        }
    }

    // The result of a request that could not even start.
    void cancelled() noexcept override {
        try {
            done_.set_exception(std::make_exception_ptr(cancelled_error()));
        } catch (...) {
        }
    }

  private:
    static size_t write(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<BodyTransfer*>(self);
        std::string& body = t->response_.body;
        size_t total = size * n;
        // Bodies of redirects are not handed over, so the first call is the final response's.
        if (!t->length_checked_) {
            t->length_checked_ = true;
            curl_off_t announced = -1;
            if (curl().easy_getinfo(t->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced > static_cast<curl_off_t>(MAX_BODY_BYTES)) {
                t->too_large_ = true;
                return 0;
            }
        }
        if (total > MAX_BODY_BYTES - body.size()) {
            t->too_large_ = true;
            return 0;
        }
        try {
            body.append(data, total);
        } catch (const std::bad_alloc&) {
            t->out_of_memory_ = true;
            return 0;
        }
        return total;
    }

    Response response_;
    bool length_checked_ = false;
    bool too_large_ = false;
    bool out_of_memory_ = false;
    std::promise<Response> done_;
};

// The requests of the run open on this thread, by URL.
struct RunFetches {
    std::unordered_map<std::string, Pending<Response>> by_url;
};
thread_local std::unique_ptr<RunFetches> current_run;

std::future<Response> request(const std::string& url) {
    auto transfer = std::make_shared<BodyTransfer>(url);
    auto result = transfer->result();
    CLIENT->start(std::move(transfer));
    return result;
}

Pending<Response> start_request(const std::string& url) {
    try {
        return Pending<Response>(request(url).share());
    } catch (...) {
        return Pending<Response>::failed(std::current_exception());
    }
}

} // namespace

FetchScope::FetchScope() {
    if (current_run) return;
    current_run = std::make_unique<RunFetches>();
    owner_ = true;
}

// Requests still on their way finish on the driver thread and are dropped there.
FetchScope::~FetchScope() {
    if (owner_) current_run.reset();
}

Pending<Response> start_fetch(const std::string& url) {
    if (!current_run) return start_request(url);
    auto [it, fresh] = current_run->by_url.try_emplace(url);
    if (fresh) it->second = start_request(url);
    return it->second;
}

Response fetch(const std::string& url) {
    // Outside a run nothing keeps the body, so it is handed over without a copy.
    if (!current_run) return request(url).get();
    return start_fetch(url).get();
}

std::string fetch_body(const std::string& url) { return fetch(url).body; }

} // namespace brenmar::net
