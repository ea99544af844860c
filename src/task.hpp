#pragma once

// Background tasks: the thread that runs one, and the handle of its result.

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>

namespace brenmar {

// The handle of a background task: its result (or the exception it ended with) once it has
// finished. Dropping the handle does not wait for the task; it goes on running unobserved.
template <class T> class Task {
  public:
    Task() = default;
    explicit Task(std::future<T> future) : future_(std::move(future)) {}

    bool valid() const { return future_.valid(); }

    // True once the result is available; never waits.
    bool is_finished() const {
        return future_.valid() && future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    // Waits for the task and returns its result, rethrowing what it threw.
    T get() { return future_.get(); }

  private:
    std::future<T> future_;
};

// The number of spawned tasks that have not ended yet.
std::atomic<int>& running_tasks();

// Waits until no spawned task is running, at most limit; whether none is.
bool tasks_end_within(std::chrono::milliseconds limit);

// Runs fn on a thread of its own and returns its handle.
// Throws std::system_error when no thread can be started.
template <class F> auto spawn(F&& fn) -> Task<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<R()> job(std::forward<F>(fn));
    auto future = job.get_future();
    ++running_tasks();
    try {
        std::thread([job = std::move(job)]() mutable {
            job();
            --running_tasks();
        }).detach();
    } catch (...) {
        --running_tasks();
        throw;
    }
    return Task<R>(std::move(future));
}

} // namespace brenmar
