#include "net/client.hpp"

#include "net/cancel.hpp"
#include "net/curl_client.hpp"
#include "net/decode.hpp"
#include "net/progress.hpp"
#include "net/writer.hpp"
#include "temp_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace brenmar::net {

namespace fs = std::filesystem;

namespace {

// Collects the whole body in memory, up to MAX_BODY_BYTES; the caller waits on the future.
class BodyTransfer final : public Transfer {
public:
    explicit BodyTransfer(const std::string& url) : Transfer(url) {
        set(CURLOPT_WRITEFUNCTION, &BodyTransfer::write);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    }

    std::future<Response> result() { return done_.get_future(); }

    void finish(CURLcode code) noexcept override {
        try {
            if (out_of_memory_) done_.set_exception(std::make_exception_ptr(
                InstallerError(fmt::format("error reading response body for url ({}): out of memory", url()))));
            else if (too_large_) done_.set_exception(std::make_exception_ptr(
                InstallerError(fmt::format("response body of {} exceeds {} MiB", url(), MAX_BODY_BYTES >> 20))));
            else if (code != CURLE_OK) done_.set_exception(std::make_exception_ptr(error(code)));
            else {
                response_.status = status();
                done_.set_value(std::move(response_));
            }
        } catch (...) {
            done_.set_exception(std::current_exception());
        }
    }

    // The result of a request that could not even start.
    void cancelled() noexcept override {
        try {
            done_.set_exception(std::make_exception_ptr(InstallerError(std::string(CANCELLED))));
        } catch (...) {
        }
    }

private:
    static size_t write(char* data, size_t size, size_t n, void* self) {
        auto* t = static_cast<BodyTransfer*>(self);
        std::string& body = t->response_.body;
        size_t total = size * n;
        // Bodies of redirects are not handed over, so the first call is the final response's.
        if (!t->length_checked_) {
            t->length_checked_ = true;
            curl_off_t announced = -1;
            if (curl().easy_getinfo(t->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
                announced > static_cast<curl_off_t>(MAX_BODY_BYTES)) {
                t->too_large_ = true;
                return 0;
            }
        }
        if (total > MAX_BODY_BYTES - body.size()) {
            t->too_large_ = true;
            return 0;
        }
        try {
            body.append(data, total);
        } catch (const std::bad_alloc&) {
            t->out_of_memory_ = true;
            return 0;
        }
        return total;
    }

    Response response_;
    bool length_checked_ = false;
    bool too_large_ = false;
    bool out_of_memory_ = false;
    std::promise<Response> done_;
};

// Standard reason phrases of the error statuses (RFC 9110 and the registry's later additions).
const char* reason_phrase(long status) {
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
    }
}

} // namespace

struct DownloadSet::Impl {
    // Finished downloads waiting for next(); filled by the driver thread.
    struct Queue {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Result> results;

        void push(Result r) {
            {
                std::lock_guard lock(mutex);
                results.push_back(std::move(r));
            }
            ready.notify_one();
        }
    };

    // The file of one download, on the writer thread: a temporary file beside the target,
    // created when the first data arrives, renamed over the target once the body is
    // complete. Only the writer thread touches it, except `failed`, which tells the driver
    // thread to stop the transfer.
    struct File {
        explicit File(fs::path target) : path(std::move(target)) {}

        bool append(std::string_view data) noexcept {
            if (failed) return false;
            if (fd < 0 && !open()) return false;
            for (size_t done = 0; done < data.size();) {
                ssize_t w = ::write(fd, data.data() + done, data.size() - done);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    fail(io_error_errno("write", temp, errno));
                    return false;
                }
                done += static_cast<size_t>(w);
            }
            return true;
        }

        std::optional<InstallerError> commit() {
            int f = fd;
            fd = -1;
            if (::close(f) != 0) return io_error_errno("write", temp, errno);
            try {
                temp_files::commit(temp, path);
            } catch (InstallerError& e) {
                return std::move(e);
            }
            temp.clear();
            return std::nullopt;
        }

        void discard() noexcept {
            if (fd >= 0) ::close(fd);
            fd = -1;
            if (!temp.empty()) temp_files::discard(temp);
            temp.clear();
        }

        // "error storing PATH: WHAT".
        InstallerError storing_error(std::string_view what) const {
            return InstallerError(fmt::format("error storing {}: {}", path.string(), what));
        }

        void fail(InstallerError e) noexcept {
            io_failure = std::move(e);
            failed = true;
        }

        bool open() noexcept {
            try {
                if (path.has_parent_path()) {
                    std::error_code ec;
                    // An existing folder is success, also when another download just made it.
                    fs::create_directories(path.parent_path(), ec);
                    if (ec) {
                        fail(io_error("create directory", path.parent_path(), ec));
                        return false;
                    }
                }
                auto made = temp_files::create_beside(path);
                fd = made.fd;
                temp = made.path.string();
            } catch (InstallerError& e) {
                fail(std::move(e));
            } catch (const std::exception& e) {
                fail(storing_error(e.what()));
            }
            return fd >= 0;
        }

        const fs::path path;
        int fd = -1;
        std::string temp;
        std::optional<InstallerError> io_failure;
        std::atomic<bool> failed{false};
        // Some of the body could not be handed over for want of memory.
        std::atomic<bool> lost{false};
    };

    // The data that the downloads driven by one thread receive, gathered across them into one
    // buffer and handed to the writer when it is full, or before a transfer's end is: transfers
    // that take turns (HTTP/2 streams on one connection) share a few buffers instead of each
    // holding one of its own. Driver threads only.
    class Batch {
    public:
        static Batch& mine() {
            thread_local Batch batch;
            return batch;
        }

        // Throws std::bad_alloc, with nothing of data kept.
        void add(const std::shared_ptr<File>& file, const char* data, std::size_t n) {
            if (!records_.empty() && bytes_.size() + n > CAPACITY) flush();
            if (bytes_.capacity() < CAPACITY) bytes_ = spare();
            if (records_.size() == records_.capacity())
                records_.reserve(std::max<std::size_t>(64, 2 * records_.size()));
            bytes_.append(data, n);
            records_.push_back(Record{file, bytes_.size() - n, n});
        }

        void flush() noexcept {
            if (records_.empty()) return;
            std::size_t size = bytes_.size();
            try {
                writer::post(
                    [bytes = std::move(bytes_), records = std::move(records_)]() mutable {
                        for (const Record& r : records)
                            r.file->append(std::string_view(bytes).substr(r.offset, r.length));
                        records.clear();
                        give_back(std::move(bytes));
                    },
                    size);
            } catch (...) {
                for (const Record& r : records_) {
                    r.file->lost = true;
                    r.file->failed = true;
                }
            }
            bytes_ = std::string();
            records_.clear();
        }

        // Frees the spare buffers beyond a few, once the writer has caught up.
        static void trim() noexcept {
            auto& s = spares();
            std::lock_guard lock(s.mutex);
            if (s.buffers.size() > IDLE_SPARES) s.buffers.resize(IDLE_SPARES);
        }

    private:
        static constexpr std::size_t CAPACITY = 256u << 10;

        // Buffers the writer is done with. When the network outpaces the disk, the writer falls
        // some megabytes behind; keeping the buffers it hands back, instead of freeing them and
        // mapping new ones, saves the page faults and the TLB flushes across threads.
        struct Spares {
            std::mutex mutex;
            std::vector<std::string> buffers;
        };
        static Spares& spares() {
            // Never destroyed: the writer may hand one back while the process exits.
            static Spares* s = new Spares();
            return *s;
        }
        static std::string spare() {
            auto& s = spares();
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
        // Buffers kept once no download is being written, and at most while some are.
        static constexpr std::size_t IDLE_SPARES = 8, BUSY_SPARES = 64;

        static void give_back(std::string b) noexcept {
            b.clear();
            auto& s = spares();
            std::lock_guard lock(s.mutex);
            if (b.capacity() >= CAPACITY && b.capacity() <= 2 * CAPACITY && s.buffers.size() < BUSY_SPARES) {
                try {
                    s.buffers.push_back(std::move(b));
                } catch (...) {
                }
            }
        }

        struct Record {
            std::shared_ptr<File> file;
            std::size_t offset, length;
        };
        std::string bytes_;
        std::vector<Record> records_;
    };

    // Hands the body to the writer thread through its driver thread's batch; an error status
    // stops the transfer before any file is made.
    class FileTransfer final : public Transfer {
    public:
        FileTransfer(const std::string& url, fs::path path, std::size_t index, std::shared_ptr<Queue> queue)
            : Transfer(url), file_(std::make_shared<File>(std::move(path))), index_(index), queue_(std::move(queue)) {
            set(CURLOPT_WRITEFUNCTION, &FileTransfer::write);
            set(CURLOPT_WRITEDATA, static_cast<void*>(this));
            progress::file_started();
        }

        void finish(CURLcode code) noexcept override {
            // The writer decides once the data before it is written: a failure to store comes
            // first, then the transfer's own.
            std::optional<InstallerError> failure;
            try {
                if (out_of_memory_) failure = file_->storing_error("out of memory");
                else if (long http = status(); http >= 400) failure = status_error(http);
                else if (code != CURLE_OK) failure = error(code);
            } catch (const std::exception& e) {
                failure = file_->storing_error(e.what());
            }
            Batch::mine().flush();
            try {
                writer::post(
                    [file = file_, failure = std::move(failure), queue = queue_, index = index_]() mutable {
                        std::optional<InstallerError> outcome;
                        try {
                            if (file->io_failure) outcome = std::move(file->io_failure);
                            else if (file->lost) outcome = file->storing_error("out of memory");
                            else if (failure) outcome = std::move(failure);
                            // An empty body makes its file here.
                            else if (!file->append({})) outcome = std::move(file->io_failure);
                            else outcome = file->commit();
                        } catch (const std::exception& e) {
                            outcome = file->storing_error(e.what());
                        }
                        if (outcome) file->discard();
                        else progress::file_finished();
                        queue->push(Result{index, file->path, std::move(outcome)});
                    },
                    0);
            } catch (...) {
                // Only a lack of memory gets here: nothing of the body can be kept.
                file_->discard();
                queue_->push(Result{index_, file_->path, file_->storing_error("out of memory")});
            }
        }

        void cancelled() noexcept override {
            Batch::mine().flush();
            try {
                writer::post([file = file_] { file->discard(); }, 0);
            } catch (...) {
                file_->discard();
            }
        }

    private:
        static size_t write(char* data, size_t size, size_t n, void* self) {
            auto* t = static_cast<FileTransfer*>(self);
            size_t total = size * n;
            if (!t->started_) {
                // Only the final response's body is handed over; finish() reports the status.
                if (t->status() >= 400) return 0;
                t->started_ = true;
                curl_off_t length = -1;
                if (curl().easy_getinfo(t->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                    length >= 0)
                    progress::file_length(static_cast<std::uint64_t>(length));
                // The temporary file is there from the first data on, as the body's place.
                try {
                    writer::post([file = t->file_] { if (file->fd < 0) file->open(); }, 0);
                } catch (const std::bad_alloc&) {
                    t->out_of_memory_ = true;
                    return 0;
                }
            }
            if (t->file_->failed) return 0;
            try {
                Batch::mine().add(t->file_, data, total);
            } catch (const std::bad_alloc&) {
                t->out_of_memory_ = true;
                return 0;
            }
            progress::received(total);
            return total;
        }

        std::shared_ptr<File> file_;
        std::size_t index_;
        std::shared_ptr<Queue> queue_;
        bool started_ = false;
        bool out_of_memory_ = false;
    };

    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    // Weak, so that a finished transfer frees its handle at once.
    std::vector<std::weak_ptr<Transfer>> transfers;
    std::size_t added = 0;
    std::size_t returned = 0;
};

DownloadSet::DownloadSet() : impl_(std::make_unique<Impl>()) {}

DownloadSet::~DownloadSet() {
    std::vector<std::shared_ptr<Transfer>> running;
    for (auto& weak : impl_->transfers)
        if (auto transfer = weak.lock()) running.push_back(std::move(transfer));
    if (!running.empty()) CLIENT->cancel(std::move(running));
    // The files of finished and withdrawn downloads are settled before the set is gone.
    if (impl_->added > 0) {
        writer::drain();
        Impl::Batch::trim();
    }
}

void DownloadSet::add(const std::string& url, const fs::path& path) {
    std::size_t index = impl_->added++;
    try {
        auto transfer = std::make_shared<Impl::FileTransfer>(url, path, index, impl_->queue);
        impl_->transfers.push_back(transfer);
        CLIENT->start(std::move(transfer));
    } catch (InstallerError& e) {
        impl_->queue->push(Result{index, path, std::move(e)});
    }
}

std::optional<DownloadSet::Result> DownloadSet::next() {
    if (impl_->returned == impl_->added) return std::nullopt;
    auto& q = *impl_->queue;
    std::unique_lock lock(q.mutex);
    q.ready.wait(lock, [&] { return !q.results.empty(); });
    Result r = std::move(q.results.front());
    q.results.pop_front();
    ++impl_->returned;
    return r;
}

namespace {

// The requests of the run open on this thread, by URL.
struct RunFetches {
    std::unordered_map<std::string, Pending<Response>> by_url;
};
thread_local std::unique_ptr<RunFetches> current_run;

std::future<Response> request(const std::string& url) {
    auto transfer = std::make_shared<BodyTransfer>(url);
    auto result = transfer->result();
    CLIENT->start(std::move(transfer));
    return result;
}

Pending<Response> start_request(const std::string& url) {
    try {
        return Pending<Response>(request(url).share());
    } catch (...) {
        return Pending<Response>::failed(std::current_exception());
    }
}

} // namespace

FetchScope::FetchScope() {
    if (current_run) return;
    current_run = std::make_unique<RunFetches>();
    owner_ = true;
}

// Requests still on their way finish on the driver thread and are dropped there.
FetchScope::~FetchScope() {
    if (owner_) current_run.reset();
}

Pending<Response> start_fetch(const std::string& url) {
    if (!current_run) return start_request(url);
    auto [it, fresh] = current_run->by_url.try_emplace(url);
    if (fresh) it->second = start_request(url);
    return it->second;
}

Response fetch(const std::string& url) {
    // Outside a run nothing keeps the body, so it is handed over without a copy.
    if (!current_run) return request(url).get();
    return start_fetch(url).get();
}

std::string fetch_body(const std::string& url) { return fetch(url).body; }

nlohmann::ordered_json fetch_json(const std::string& url) {
    Response response = fetch(url);
    try {
        return decode::parse_generic(response.body);
    } catch (const decode::DecodeError& e) {
        throw decode::decoding_failure(e.what(), url, response.status);
    }
}

void download_file(const std::string& url, const fs::path& path) {
    DownloadSet set;
    set.add(url, path);
    if (auto r = set.next(); r && r->error) throw std::move(*r->error);
}

std::string status_text(long status) {
    const char* reason = reason_phrase(status);
    return reason ? fmt::format("{} {}", status, reason) : std::to_string(status);
}

std::string path_segment(std::string_view text) {
    // A segment "." or ".." would be folded away with its neighbour before the request goes out.
    bool dots = text == "." || text == "..";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved && !dots) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

} // namespace brenmar::net
