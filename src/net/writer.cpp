#include "net/writer.hpp"

#include "util/immortal.hpp"
#include "util/queue.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace brenmar::net::writer {

namespace {

// Two stages, each a thread with its queue: the checks, then the jobs, so that summing a body and
// writing it run at once. Each queue holds half of the budget. A job without a check goes to the
// writer directly while nothing is on its way through the checks. The threads start with the
// first job, so a run that downloads nothing has none to end.
class Writer {
  public:
    void post(std::function<void()> check, std::function<void()> job, std::size_t bytes) {
        std::call_once(started_, [this] { start(); });
        if (!check && checking_ == 0) {
            if (!jobs_.push(std::move(job), bytes)) job();
            return;
        }
        ++checking_;
        Item item{std::move(check), std::move(job), bytes};
        if (!checks_.push(std::move(item), bytes)) forward(item);
    }

    void stop() {
        std::call_once(stopped_, [this] {
            // A writer that has not started yet never will: later jobs run where they are handed over.
            std::call_once(started_, [] {});
            checks_.close();
            if (checker_.joinable()) checker_.join();
            jobs_.close();
            if (thread_.joinable()) thread_.join();
        });
    }

  private:
    struct Item {
        std::function<void()> check, job;
        std::size_t bytes = 0;
    };

    void start() {
        try {
            thread_ = std::thread([this] { write(); });
        } catch (const std::system_error&) {
            // No thread to be had: the jobs run where they are handed over.
            jobs_.close();
            checks_.close();
            return;
        }
        try {
            checker_ = std::thread([this] { check(); });
        } catch (const std::system_error&) {
            // The checks run where they are handed over, the jobs on the writer.
            checks_.close();
        }
    }

    // On the checking thread, or where the item was handed over when there is none. Only once
    // its job is with the writer may later jobs bypass the checks.
    void forward(Item& item) {
        if (item.check) item.check();
        if (!jobs_.push(std::move(item.job), item.bytes)) item.job();
        --checking_;
    }

    void check() {
        while (auto item = checks_.pop()) {
            try {
                forward(*item);
            } catch (...) {
                // Checks and jobs report their own failures; nothing may end this thread.
            }
        }
    }

    void write() {
        while (auto job = jobs_.pop()) {
            try {
                (*job)();
            } catch (...) {
                // Jobs report their own failures; nothing may end this thread.
            }
        }
    }

    util::Queue<Item> checks_{BUDGET / 2};
    util::Queue<std::function<void()>> jobs_{BUDGET / 2};
    // Items handed to the checks whose jobs are not with the writer yet.
    std::atomic<std::size_t> checking_{0};
    std::once_flag started_, stopped_;
    std::thread thread_, checker_;
};

Writer& the_writer() { return util::immortal<Writer>(); }

} // namespace

void post(std::function<void()> job, std::size_t bytes) { the_writer().post(nullptr, std::move(job), bytes); }

void post(std::function<void()> check, std::function<void()> job, std::size_t bytes) {
    the_writer().post(std::move(check), std::move(job), bytes);
}

void drain() {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([done] { done->set_value(); }, 0);
    finished.wait();
}

void stop() { the_writer().stop(); }

} // namespace brenmar::net::writer
