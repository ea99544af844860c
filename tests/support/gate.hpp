#pragma once

// A gate that held HTTP handlers wait at until the test opens it, and a count of the requests
// that reached it; a plain count of events. Shared with the handlers through a shared_ptr, since a
// held request may still be waiting after the test body has ended. Every wait is bounded.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brenmar::test {

class Gate {
  public:
    // Lets every waiting and later request through.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }

    // Counts one arrival and waits for open(), at most limit. False when it did not come.
    bool pass(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        return cv_.wait_for(lock, limit, [&] { return open_; });
    }

    // Waits until n requests have arrived, at most limit. False when they did not.
    bool wait_arrivals(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return arrived_ >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    int arrived_ = 0;
};

// Counts events that happen on other threads (a handler seeing its connection closed, say).
class Counter {
  public:
    void add() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        cv_.notify_all();
    }

    // Waits until n events have happened, at most limit. False when they did not.
    bool wait_for(int n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
    }

    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

} // namespace brenmar::test
