#pragma once

// A lane: one libcurl multi handle and the driver thread that runs its transfers. Callers on any
// thread hand transfers over and wait; only the driver thread touches the multi handle's
// transfers, and it calls each transfer's finish() or cancelled() exactly once.
//
// Each multi handle has a connection pool of its own, so a lane runs at most so many transfers of
// one origin at once that they keep to one connection over HTTP/2 (STREAMS_PER_CONNECTION), and
// to a few connections, reused one after another, over HTTPS HTTP/1.1 (CONNECTIONS_PER_ORIGIN);
// the others wait in the lane until one of the origin's ends.

#include "net/transfer.hpp"
#include "util/queue.hpp"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace brenmar::net {

class Protocols;

// Transfers of an origin that multiplexes a lane runs at once: one connection carries them, as a
// server allows at least 100 streams on a connection (libcurl 7.88 opens a connection per
// transfer beyond the server's limit instead of waiting for room).
inline constexpr std::size_t STREAMS_PER_CONNECTION = 100;
// Transfers of an HTTPS origin that answers in HTTP/1.1 a lane runs at once, each on a connection
// of its own; the next ones reuse those connections as they come free. Each new connection costs
// a TLS handshake on the lane's thread.
inline constexpr std::size_t CONNECTIONS_PER_ORIGIN = 24;

class Lane {
  public:
    // Told, on the driver thread, that the first contact with an origin (a probe) has told what
    // the origin speaks (Protocols), or ended without telling: failed when it failed rather than
    // being withdrawn. Must not throw.
    using Told = std::function<void(const std::string& origin, bool failed)>;

    // Throws std::exception when the handle or the thread cannot be made.
    Lane(Protocols& protocols, Told told);
    // Stops the lane if it still runs.
    ~Lane();
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Hands a configured transfer to the driver thread; it starts as soon as its origin has room
    // on the lane. A probe is the first transfer to an origin whose protocol is not known: the
    // lane tells (Told) as soon as its connection has negotiated one. False, with nothing done,
    // once the lane has stopped: the caller then withdraws it. Calls nothing of the transfer's.
    bool hand_over(std::shared_ptr<Transfer> transfer, bool probe);
    // Transfers of origin handed over and not ended yet, those waiting included.
    std::size_t load(const std::string& origin) const;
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
        bool probe = false;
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

    void add(std::shared_ptr<Transfer> transfer, bool probe) noexcept;
    // Moves waiting transfers onto the multi handle while there is room, each origin's in the
    // order they came.
    void admit() noexcept;
    // One transfer of origin fewer in load().
    void drop_load(const std::string& origin) noexcept;
    // Whether another transfer of origin may go on the multi handle.
    bool has_room(const std::string& origin) const;
    // The transfer leaves the lane (before its finish() or cancelled()): its origin's counts drop,
    // and a probe that has not told yet tells now unless the lane is ending.
    void leave(Transfer& transfer, bool on_handle, bool failed, bool tell = true) noexcept;
    // Tells the origin of each probe whose connection has negotiated its protocol; of one that has
    // not within PROBE_PATIENCE, tells that it failed, so that the others wait no longer.
    void learn_from_handshakes();
    void put_on_handle(std::shared_ptr<Transfer> transfer) noexcept;
    void remove(Transfer* transfer);
    // Wakes the driver thread from its poll.
    void wake();
    // Notes whether the host of a finished transfer answered over a connection that multiplexes.
    void learn_protocol(CURL* easy);

    Protocols& protocols_;
    const Told told_;
    util::Queue<Command> commands_;
    mutable std::mutex load_mutex_; // guards load_
    std::unordered_map<std::string, std::size_t> load_;
    std::mutex multi_mutex_; // guards multi_ against its replacement while a caller wakes it
    CURLM* multi_ = nullptr;
    // Driver thread only.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;
    // Handed over while as many as the lane runs at once, in all or of their origin, were on the
    // multi handle: they wait here, without a connection or a receive buffer, and go on in the
    // order they came.
    std::deque<std::shared_ptr<Transfer>> waiting_;
    // Transfers on the multi handle, per origin.
    std::unordered_map<std::string, std::size_t> on_handle_;
    // Probes that have not told their origin's protocol yet, and since when they are on the lane.
    std::unordered_map<Transfer*, std::chrono::steady_clock::time_point> probes_;
    std::chrono::steady_clock::time_point last_busy_ = std::chrono::steady_clock::now();
    bool pooled_ = false; // connections may be waiting in the pool
    std::shared_future<void> ended_;
    std::once_flag stopped_;
    std::thread driver_;
};

} // namespace brenmar::net
