#pragma once

// The data that the downloads driven by one thread receive, gathered across them into one buffer
// and handed to the writer when it is full, or before a transfer's end is: transfers that take
// turns (HTTP/2 streams on one connection) share a few buffers instead of each holding one of its
// own. Driver threads only; each has a batch of its own.

#include "net/download_file.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace brenmar::net {

class Batch {
  public:
    // The calling driver thread's batch.
    static Batch& mine();

    // Adds n bytes of data for file. Throws std::bad_alloc, with nothing of data kept.
    void add(const std::shared_ptr<DownloadFile>& file, const char* data, std::size_t n);
    // Hands what was gathered to the writer (which may wait for room). A lack of memory marks the
    // files concerned as lost.
    void flush() noexcept;

    // Frees the spare buffers beyond a few, once the writer has caught up.
    static void trim() noexcept;

  private:
    struct Record {
        std::shared_ptr<DownloadFile> file;
        std::size_t offset, length;
    };
    std::string bytes_;
    std::vector<Record> records_;
};

} // namespace brenmar::net
