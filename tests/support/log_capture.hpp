/*
 * Adds a ring buffer sink to a target's logger and takes it out again on destruction, so that a
 * test can read the messages logged in between. The buffer holds the latest 64; older ones drop
 * out.
 */
#pragma once

#include "log.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace brenmar::test {

// Records the message of every record logged under one target while alive.
class LogCapture {
  public:
    explicit LogCapture(const char* target)
        : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)), logger_(log::get(target)) {
        logger_.sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_.sinks();
        // Removes this sink by identity, so other captures on the same logger stay.
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& m : sink_->last_raw())
            out.emplace_back(m.payload.data(), m.payload.size());
        return out;
    }

  private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
    spdlog::logger& logger_;
};

} // namespace brenmar::test
