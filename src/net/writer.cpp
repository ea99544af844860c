#include "net/writer.hpp"

#include "util/immortal.hpp"
#include "util/queue.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace brenmar::net::writer {

namespace {

// The thread starts with the first job, so a run that downloads nothing has none to end.
class Writer {
  public:
    void post(std::function<void()> job, std::size_t bytes) {
        std::call_once(started_, [this] { start(); });
        if (!jobs_.push(std::move(job), bytes)) job();
    }

    void stop() {
        std::call_once(stopped_, [this] {
            // A writer that has not started yet never will: later jobs run where they are handed over.
            std::call_once(started_, [] {});
            jobs_.close();
            if (thread_.joinable()) thread_.join();
        });
    }

  private:
    void start() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: the jobs run where they are handed over.
            jobs_.close();
        }
    }

    void run() {
        while (auto job = jobs_.pop()) {
            try {
                (*job)();
            } catch (...) {
                // Jobs report their own failures; nothing may end this thread.
            }
        }
    }

    util::Queue<std::function<void()>> jobs_{BUDGET};
    std::once_flag started_, stopped_;
    std::thread thread_;
};

Writer& the_writer() { return util::immortal<Writer>(); }

} // namespace

void post(std::function<void()> job, std::size_t bytes) { the_writer().post(std::move(job), bytes); }

void drain() {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([done] { done->set_value(); }, 0);
    finished.wait();
}

void stop() { the_writer().stop(); }

} // namespace brenmar::net::writer
