#pragma once

// Bounded waits: for work that runs on a thread of its own (a download set's next result, a whole
// installation) and for a condition to hold. A test whose awaited result never comes fails within
// seconds, naming it, instead of hanging until the test run's time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <source_location>
#include <string>
#include <thread>

namespace brenmar::test {

// How long a test waits for something that should come at once.
inline constexpr std::chrono::seconds WAIT_LIMIT{5};

// Waits for result at most limit. When it has not come, fails the test naming what, runs unblock
// (which should make the work return, e.g. by opening the gates its requests wait at) and waits as
// long again; work still stuck then ends the test program, since its thread cannot be abandoned.
template <class T>
T get_within(std::future<T>& result, const std::string& what, const std::function<void()>& unblock = {},
             std::chrono::milliseconds limit = WAIT_LIMIT,
             std::source_location where = std::source_location::current()) {
    if (result.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << what << " did not arrive within " << limit.count() / 1000.0 << " s";
        if (unblock) unblock();
        if (result.wait_for(limit) != std::future_status::ready) {
            std::printf("%s is still missing; giving up on this test program\n", what.c_str());
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    return result.get();
}

// Runs f on a thread of its own and returns its result, waiting for it as get_within does.
template <class F>
auto within(const std::string& what, F&& f, const std::function<void()>& unblock = {},
            std::chrono::milliseconds limit = WAIT_LIMIT, std::source_location where = std::source_location::current())
    -> decltype(f()) {
    auto result = std::async(std::launch::async, std::forward<F>(f));
    return get_within(result, what, unblock, limit, where);
}

// Polls pred every period until it holds, at most limit; whether it did.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = WAIT_LIMIT,
                std::chrono::milliseconds period = std::chrono::milliseconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(period);
    }
    return true;
}

} // namespace brenmar::test
