/*
 * One process-wide atomic counts running tasks, and waiting polls it every 10 ms.
 */
#include "task.hpp"

namespace brenmar {

std::atomic<int>& running_tasks() {
    static constinit std::atomic<int> count{0};
    return count;
}

bool tasks_end_within(std::chrono::milliseconds limit) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    // The count is read before the clock, so a limit of 0 succeeds when nothing runs.
    while (running_tasks().load() > 0) {
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace brenmar
