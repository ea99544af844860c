#pragma once

// The one hand-over between threads: a first-in first-out queue of items for any number of
// producers and consumers. With a byte budget it also holds producers back: a push waits while
// the items queued carry more than the budget, so a fast producer waits for a slow consumer
// instead of piling up memory. Closing it wakes everyone: pushes are refused from then on, and
// pops return what is left, then nothing.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace brenmar::util {

template <class T> class Queue {
  public:
    // budget: the bytes queued items may carry before push waits; 0 is no limit.
    explicit Queue(std::size_t budget = 0) : budget_(budget) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Adds item, which carries bytes of data. Waits while the budget is used up; an item larger
    // than the whole budget goes once the queue is empty. False once closed; item is then left
    // as it was, for the caller to deal with.
    bool push(const T& item, std::size_t bytes = 0) {
        T copy(item);
        return push(std::move(copy), bytes);
    }
    bool push(T&& item, std::size_t bytes = 0) {
        std::unique_lock lock(mutex_);
        if (budget_ > 0)
            room_.wait(lock, [&] { return closed_ || queued_bytes_ == 0 || queued_bytes_ + bytes <= budget_; });
        if (closed_) return false;
        items_.push_back(Entry{std::move(item), bytes});
        queued_bytes_ += bytes;
        lock.unlock();
        ready_.notify_one();
        return true;
    }

    // The oldest item; waits for one. nullopt once the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return take_front(lock);
    }

    // The oldest item if there is one; never waits.
    std::optional<T> try_pop() {
        std::unique_lock lock(mutex_);
        return take_front(lock);
    }

    // Every item queued now, oldest first; never waits.
    std::vector<T> take_all() {
        std::vector<T> out;
        {
            std::lock_guard lock(mutex_);
            out.reserve(items_.size());
            for (Entry& e : items_)
                out.push_back(std::move(e.item));
            items_.clear();
            queued_bytes_ = 0;
        }
        room_.notify_all();
        return out;
    }

    // Refuses later pushes and wakes every waiting producer and consumer. Items already queued
    // can still be popped.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
        room_.notify_all();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // The bytes the queued items carry.
    std::size_t queued_bytes() const {
        std::lock_guard lock(mutex_);
        return queued_bytes_;
    }

  private:
    struct Entry {
        T item;
        std::size_t bytes;
    };

    std::optional<T> take_front(std::unique_lock<std::mutex>& lock) {
        if (items_.empty()) return std::nullopt;
        Entry e = std::move(items_.front());
        items_.pop_front();
        queued_bytes_ -= e.bytes;
        lock.unlock();
        if (e.bytes > 0) room_.notify_all();
        return std::move(e.item);
    }

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Entry> items_;
    std::size_t queued_bytes_ = 0;
    bool closed_ = false;
};

} // namespace brenmar::util
