#pragma once

// A lane: one libcurl multi handle and the driver thread that runs its transfers. Callers on any
// thread hand transfers over and wait; only the driver thread touches the multi handle's
// transfers, and it calls each transfer's finish() or cancelled() exactly once.

#include "net/transfer.hpp"
#include "util/queue.hpp"

#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace brenmar::net {

class Protocols;

class Lane {
  public:
    // Throws std::exception when the handle or the thread cannot be made.
    explicit Lane(Protocols& protocols);
    // Stops the lane if it still runs.
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Hands a configured transfer to the driver thread; it starts at once. Once the lane has
    // stopped, the transfer is withdrawn on the caller's thread instead (its cancelled()).
    void start(std::shared_ptr<Transfer> transfer);
    // Withdraws the transfers that have not ended yet and returns once the driver thread no
    // longer touches any of them. Never called on a driver thread (it would wait for itself).
    void cancel(std::vector<std::shared_ptr<Transfer>> transfers);
    // Withdraws every transfer, ends the driver thread and waits for it; later transfers are
    // refused. Returns at once when the lane has stopped already.
    void stop();

  private:
    struct Command {
        enum class Kind { Start, Cancel } kind;
        std::vector<std::shared_ptr<Transfer>> transfers;
        std::shared_ptr<std::promise<void>> done; // set once a cancel has been carried out
    };

    // The driver loop, as its steps.
    void run();
    bool take_commands();
    void perform();
    void finish_completed();
    int recycle_if_idle();
    void poll(int wait_ms);
    void withdraw_all();
    // Fails every transfer under way as out of memory.
    void fail_active() noexcept;

    void add(std::shared_ptr<Transfer> transfer) noexcept;
    // Moves waiting transfers onto the multi handle while there is room.
    void admit() noexcept;
    void put_on_handle(std::shared_ptr<Transfer> transfer) noexcept;
    void remove(Transfer* transfer);
    // Wakes the driver thread from its poll.
    void wake();
    // Notes whether the host of a finished transfer answered over a connection that multiplexes.
    void learn_protocol(CURL* easy);

    Protocols& protocols_;
    util::Queue<Command> commands_;
    std::mutex multi_mutex_; // guards multi_ against its replacement while a caller wakes it
    CURLM* multi_ = nullptr;
    // Driver thread only.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
    // Handed over while as many as the lane runs at once were on the multi handle: they wait here,
    // without a connection or a receive buffer, and go on in the order they came.
    std::deque<std::shared_ptr<Transfer>> waiting_;
    std::chrono::steady_clock::time_point last_busy_ = std::chrono::steady_clock::now();
    bool pooled_ = false; // connections may be waiting in the pool
    std::shared_future<void> ended_;
    std::once_flag stopped_;
    std::thread driver_;
};

} // namespace brenmar::net
