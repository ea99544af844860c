#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brenmar::ui::gui {

// An unbounded multi-producer channel: senders are copied into tasks, the window polls the
// receiver without waiting.
template <class T>
class Channel {
    struct Queue {
        std::mutex mutex;
        std::deque<T> items;
        bool receiver_alive = true;
    };

public:
    class Sender {
    public:
        // False when the receiver is gone; the value is then dropped.
        bool send(T value) const {
            std::lock_guard lock(queue_->mutex);
            if (!queue_->receiver_alive) return false;
            queue_->items.push_back(std::move(value));
            return true;
        }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
        std::shared_ptr<Queue> queue_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        ~Receiver() {
            if (!queue_) return;
            std::lock_guard lock(queue_->mutex);
            queue_->receiver_alive = false;
        }

        // The oldest value sent, if any; never waits.
        std::optional<T> try_recv() {
            std::lock_guard lock(queue_->mutex);
            if (queue_->items.empty()) return std::nullopt;
            T value = std::move(queue_->items.front());
            queue_->items.pop_front();
            return value;
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}
        std::shared_ptr<Queue> queue_;
    };

    static std::pair<Sender, Receiver> make() {
        auto queue = std::make_shared<Queue>();
        return {Sender(queue), Receiver(queue)};
    }
};

} // namespace brenmar::ui::gui
