#include "net/writer.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace brenmar::net::writer {

namespace {

// Data handed over and not yet written; past this, handing over waits.
constexpr std::size_t QUEUE_LIMIT = 64u << 20;

class Writer {
public:
    Writer() {
        try {
            std::thread([this] { run(); }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the jobs run where they are handed over.
            inline_ = true;
        }
    }

    void post(std::function<void()> job, std::size_t bytes) {
        if (inline_) {
            job();
            return;
        }
        std::unique_lock lock(mutex_);
        // A job bigger than the limit on its own still goes once the queue is empty.
        room_.wait(lock, [&] { return queued_ == 0 || queued_ + bytes <= QUEUE_LIMIT; });
        jobs_.push_back(Job{std::move(job), bytes});
        queued_ += bytes;
        ready_.notify_one();
    }

private:
    struct Job {
        std::function<void()> run;
        std::size_t bytes = 0;
    };

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                job.run();
            } catch (...) {
                // Jobs report their own failures; nothing may end this thread.
            }
            job.run = nullptr;
            {
                std::lock_guard lock(mutex_);
                queued_ -= job.bytes;
            }
            room_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Job> jobs_;
    std::size_t queued_ = 0;
    bool inline_ = false;
};

Writer& the_writer() {
    // Never destroyed: a job may still be running while the process exits.
    static Writer* writer = new Writer();
    return *writer;
}

} // namespace

void post(std::function<void()> job, std::size_t bytes) { the_writer().post(std::move(job), bytes); }

void drain() {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([done] { done->set_value(); }, 0);
    finished.wait();
}

} // namespace brenmar::net::writer
