#include "net/http.hpp"

#include "net/cancel.hpp"
#include "net/client.hpp"
#include "net/transfer.hpp"

#include <fmt/format.h>

#include <deque>
#include <future>
#include <mutex>
#include <unordered_map>

namespace brenmar::net {

// The requests of one FetchWindow: those waiting for their turn, with the promises their callers
// hold, and how many are alive. A request that ends starts the next waiting one, on its driver
// thread, or on the thread that started it when a stopped client withdraws it at once.
struct FetchWindowState {
    struct Waiting {
        std::string url;
        std::promise<Response> done;
    };

    const std::size_t limit = alive_in_a_set();
    std::mutex mutex; // guards the members below
    std::deque<Waiting> waiting;
    std::size_t alive = 0;
    // A thread is starting waiting requests; another that makes room leaves them to it.
    bool launching = false;

    // Starts waiting requests while there is room. Every request ends, so every one waiting
    // starts, or fails as it would have at its start.
    void launch(const std::shared_ptr<FetchWindowState>& self) noexcept;
    // A request of the window has ended; its room goes to the next waiting one.
    void ended(const std::shared_ptr<FetchWindowState>& self) noexcept {
        {
            std::lock_guard lock(mutex);
            --alive;
        }
        launch(self);
    }
};

namespace {

// Collects the whole body in memory, up to MAX_BODY_BYTES; the caller waits on the future.
class BodyTransfer final : public Transfer {
  public:
    explicit BodyTransfer(const std::string& url) : Transfer(url) {
        set(CURLOPT_WRITEFUNCTION, &BodyTransfer::write);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    }
    // A request of a window: a tiny document, whose end makes room for the next.
    BodyTransfer(const std::string& url, std::shared_ptr<FetchWindowState> window) : BodyTransfer(url) {
        use_tiny_buffer();
        window_ = std::move(window);
    }

    std::future<Response> result() { return done_.get_future(); }
    // The promise the result goes to instead, one a caller already waits on.
    void answer_to(std::promise<Response> done) { done_ = std::move(done); }
    // The result of a request that could not start.
    void fail(std::exception_ptr e) noexcept {
        try {
            done_.set_exception(std::move(e));
        } catch (...) {
        }
    }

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
        if (window_) window_->ended(window_);
    }

    // The result of a request that could not even start.
    void cancelled() noexcept override {
        try {
            done_.set_exception(std::make_exception_ptr(cancelled_error()));
        } catch (...) {
        }
        if (window_) window_->ended(window_);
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
    std::shared_ptr<FetchWindowState> window_;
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

// The run's request of url, or, when it has none (or there is no run), make()'s.
template <class Make> Pending<Response> in_run(const std::string& url, Make make) {
    if (!current_run) return make();
    auto [it, fresh] = current_run->by_url.try_emplace(url);
    if (fresh) it->second = make();
    return it->second;
}

} // namespace

void FetchWindowState::launch(const std::shared_ptr<FetchWindowState>& self) noexcept {
    std::unique_lock lock(mutex);
    if (launching) return;
    launching = true;
    while (alive < limit && !waiting.empty()) {
        Waiting w = std::move(waiting.front());
        waiting.pop_front();
        ++alive;
        // Started without the lock: a request withdrawn at once ends here, on this thread.
        lock.unlock();
        std::shared_ptr<BodyTransfer> transfer;
        try {
            transfer = std::make_shared<BodyTransfer>(w.url, self);
        } catch (...) {
            // Not even built (requests cancelled, no memory): it fails as start_fetch's would.
            try {
                w.done.set_exception(std::current_exception());
            } catch (...) {
            }
            lock.lock();
            --alive;
            continue;
        }
        transfer->answer_to(std::move(w.done));
        try {
            CLIENT->start(transfer);
        } catch (...) {
            // Refused before it reached a lane; it ends here.
            transfer->fail(std::current_exception());
            lock.lock();
            --alive;
            continue;
        }
        transfer.reset();
        lock.lock();
    }
    launching = false;
}

FetchWindow::FetchWindow() : state_(std::make_shared<FetchWindowState>()) {}

// The requests still waiting start as the ones alive end: those hold the state.
FetchWindow::~FetchWindow() = default;

Pending<Response> FetchWindow::start(const std::string& url) {
    return in_run(url, [&] {
        try {
            std::promise<Response> done;
            Pending<Response> result(done.get_future().share());
            {
                std::lock_guard lock(state_->mutex);
                state_->waiting.push_back(FetchWindowState::Waiting{url, std::move(done)});
            }
            state_->launch(state_);
            return result;
        } catch (...) {
            return Pending<Response>::failed(std::current_exception());
        }
    });
}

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
    return in_run(url, [&] { return start_request(url); });
}

Response fetch(const std::string& url) {
    // Outside a run nothing keeps the body, so it is handed over without a copy.
    if (!current_run) return request(url).get();
    return start_fetch(url).get();
}

std::string fetch_body(const std::string& url) { return fetch(url).body; }

} // namespace brenmar::net
