#pragma once

// The channels that carry work from the window's tasks to its frame loop.

#include "util/queue.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace brenmar::ui::gui {

// An unbounded multi-producer channel over the program's one queue type: senders are copied into
// tasks, the window polls the receiver without waiting.
template <class T> class Channel {
    using Queue = util::Queue<T>;

  public:
    class Sender {
      public:
        // False when the receiver is gone; the value is then dropped.
        bool send(T value) const { return queue_->push(std::move(value)); }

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
            if (queue_) queue_->close();
        }

        // The oldest value sent, if any; never waits.
        std::optional<T> try_recv() { return queue_->try_pop(); }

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
