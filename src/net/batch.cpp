#include "net/batch.hpp"

#include "net/writer.hpp"
#include "util/immortal.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

namespace brenmar::net {

namespace {

constexpr std::size_t CAPACITY = 128u << 10;
// Buffers kept once no download is being written, and at most while some are: as many as the
// writer's budget holds, and one for each driver thread besides.
constexpr std::size_t IDLE_SPARES = 4, BUSY_SPARES = writer::BUDGET / CAPACITY + 4;

// Buffers the writer is done with. When the network outpaces the disk, the writer falls behind by
// up to its budget; keeping the buffers it hands back, instead of freeing them and mapping new
// ones, saves the page faults and the TLB flushes across threads.
struct Spares {
    std::mutex mutex;
    std::vector<std::string> buffers;
};

std::string spare() {
    auto& s = util::immortal<Spares>();
    {
        std::lock_guard lock(s.mutex);
        if (!s.buffers.empty()) {
            std::string b = std::move(s.buffers.back());
            s.buffers.pop_back();
            return b;
        }
    }
    std::string b;
    b.reserve(CAPACITY);
    return b;
}

void give_back(std::string b) noexcept {
    b.clear();
    auto& s = util::immortal<Spares>();
    std::lock_guard lock(s.mutex);
    if (b.capacity() >= CAPACITY && b.capacity() <= 2 * CAPACITY && s.buffers.size() < BUSY_SPARES) {
        try {
            s.buffers.push_back(std::move(b));
        } catch (...) {
        }
    }
}

} // namespace

Batch& Batch::mine() {
    thread_local Batch batch;
    return batch;
}

void Batch::add(const std::shared_ptr<DownloadFile>& file, const char* data, std::size_t n) {
    if (!records_.empty() && bytes_.size() + n > CAPACITY) flush();
    if (bytes_.capacity() < CAPACITY) bytes_ = spare();
    if (records_.size() == records_.capacity()) records_.reserve(std::max<std::size_t>(64, 2 * records_.size()));
    bytes_.append(data, n);
    records_.push_back(Record{file, bytes_.size() - n, n});
}

void Batch::flush() noexcept {
    if (records_.empty()) return;
    std::size_t size = bytes_.size();
    // A batch cut short by a transfer's end (a small file) goes in a copy of its own size, and the
    // buffer stays for the next: what waits for the writer is then as large as its budget says.
    const bool copied = size < CAPACITY / 2;
    // The data is moved out only once the job that carries it exists, so that a lack of memory
    // on the way still finds the files it concerns.
    struct Payload {
        std::string bytes;
        std::vector<Record> records;
    };
    std::shared_ptr<Payload> payload;
    try {
        payload = std::make_shared<Payload>();
        if (copied)
            payload->bytes.assign(bytes_);
        else
            payload->bytes = std::move(bytes_);
        payload->records = std::move(records_);
        const bool sums = std::any_of(payload->records.begin(), payload->records.end(),
                                      [](const Record& r) { return r.file->sums(); });
        // The SHA-1 of a body is summed ahead of its writes.
        std::function<void()> check;
        if (sums)
            check = [payload] {
                for (const Record& r : payload->records)
                    r.file->sum(std::string_view(payload->bytes).substr(r.offset, r.length));
            };
        writer::post(
            std::move(check),
            [payload] {
                for (const Record& r : payload->records)
                    r.file->append(std::string_view(payload->bytes).substr(r.offset, r.length));
                payload->records.clear();
                give_back(std::move(payload->bytes));
            },
            size);
    } catch (...) {
        for (const Record& r : payload ? payload->records : records_)
            r.file->lose();
    }
    if (copied)
        bytes_.clear();
    else
        bytes_ = std::string();
    records_.clear();
}

void Batch::trim() noexcept {
    auto& s = util::immortal<Spares>();
    std::lock_guard lock(s.mutex);
    if (s.buffers.size() > IDLE_SPARES) s.buffers.resize(IDLE_SPARES);
}

} // namespace brenmar::net
