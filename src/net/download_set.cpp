#include "net/http.hpp"

#include "net/batch.hpp"
#include "net/cancel.hpp"
#include "net/client.hpp"
#include "net/download_file.hpp"
#include "net/progress.hpp"
#include "net/transfer.hpp"
#include "net/writer.hpp"
#include "temp_files.hpp"
#include "util/queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>

namespace brenmar::net {

namespace fs = std::filesystem;

namespace {

// Finished downloads waiting for next(); filled by the writer thread (and by add()).
using Result = DownloadSet::Result;
using Results = util::Queue<Result>;

// Expected bodies from this size on keep libcurl's own receive buffer; smaller ones, and those of
// unknown size, get the small one (Transfer::use_small_buffer).
constexpr std::uint64_t LARGE_BODY = std::uint64_t{16} << 20;

// A download added and not started yet; nothing of it is open. One that continues a resumed file
// has its file set up already; the others keep only what add() was given, and theirs is set up as
// they start, so that a set of a thousand waiting costs little.
struct Waiting {
    std::size_t index;
    std::shared_ptr<DownloadFile> file;
    std::string url, target;
    DownloadOptions options;

    // The file, set up now if it is not yet. Throws InstallerError and std::bad_alloc.
    const std::shared_ptr<DownloadFile>& set_up() {
        if (!file) {
            auto made = std::make_shared<DownloadFile>(target, url);
            // Without a resumed file this only takes the expectation: nothing is stored yet.
            (void)made->prepare(options);
            file = std::move(made);
        }
        return file;
    }
    fs::path path() const { return file ? file->path() : fs::path(target); }
    InstallerError storing_error(std::string_view what) const {
        return file ? file->storing_error(what) : InstallerError(fmt::format("error storing {}: {}", target, what));
    }
};

// What the set shares with its transfers: the results, the downloads waiting for their turn and
// the transfers alive. A transfer that ends starts the next waiting one, on its driver thread.
struct SetState : std::enable_shared_from_this<SetState> {
    const std::shared_ptr<Results> queue = std::make_shared<Results>();
    const std::size_t limit = alive_in_a_set();
    std::mutex mutex; // guards the members below
    std::deque<Waiting> waiting;
    // Weak, so that a finished transfer frees its handle at once.
    std::vector<std::weak_ptr<Transfer>> transfers;
    std::size_t alive = 0;
    bool closed = false; // the set is going: nothing more starts

    // Starts waiting downloads while there is room.
    void launch() noexcept;
    // A transfer of the set has ended; its room goes to the next waiting one.
    void ended() noexcept {
        {
            std::lock_guard lock(mutex);
            --alive;
        }
        launch();
    }

  private:
    void start(Waiting& w);
};

// Hands the body to the writer thread through its driver thread's batch. Only a 200 is a file (and
// a 206 when the download asked for the rest of a file it continues):
// any other final status (an error, a redirect without a Location, 204, 304) stops the transfer
// before any file is made and fails it with that status.
class FileTransfer final : public Transfer {
  public:
    FileTransfer(const std::string& url, std::shared_ptr<DownloadFile> file, std::size_t index,
                 std::shared_ptr<SetState> owner)
        : Transfer(url), file_(std::move(file)), index_(index), set_(std::move(owner)), queue_(set_->queue),
          made_early_(file_->resumed() == 0) {
        set(CURLOPT_WRITEFUNCTION, &FileTransfer::write);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
        if (file_->resumed() > 0) set_range_from(file_->resumed());
        // Many library-sized files run at once; a large body, such as a server jar, takes fewer
        // reads with libcurl's own buffer.
        if (!file_->expected_size() || *file_->expected_size() < LARGE_BODY) use_small_buffer();
    }

    // Whether the temporary file is made as the transfer starts (a resumed one is opened at the
    // first data, once the status tells whether it is continued).
    bool made_early() const { return made_early_; }

    void finish(CURLcode code) noexcept override {
        // The writer decides once the data before it is written: a failure to store comes
        // first, then the transfer's own.
        std::optional<InstallerError> failure;
        try {
            long http = status();
            if (out_of_memory_)
                failure = file_->storing_error("out of memory");
            else if (http >= 400 || (!is_body(http) && (code == CURLE_OK || refused_status_)))
                failure = status_error(http);
            else if (code != CURLE_OK)
                failure = error(code);
        } catch (const std::exception& e) {
            failure = file_->storing_error(e.what());
        }
        Batch::mine().flush();
        const bool continued = status() == 206;
        // A failure before any of the body came (a status, a refused connection) is the
        // download's, also when its file could not be made meanwhile.
        const bool body = started_;
        try {
            writer::post(
                [file = file_, failure = std::move(failure), queue = queue_, index = index_, continued,
                 body]() mutable {
                    Result result{index, file->path(), std::nullopt, {}, {}};
                    file->settle(std::move(failure), continued, body, result);
                    queue->push(std::move(result));
                },
                0);
        } catch (...) {
            // Only a lack of memory gets here: nothing of the body can be kept. The writer's
            // jobs for the file run first.
            writer::drain();
            file_->discard();
            queue_->push(Result{index_, file_->path(), file_->storing_error("out of memory"), {}, {}});
        }
        set_->ended();
    }

    // Withdrawn: the set is going, or the client has stopped; nothing more of the set starts.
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
            if (!t->is_body(t->status())) {
                t->refused_status_ = true;
                return 0;
            }
            t->started_ = true;
            curl_off_t length = -1;
            if (curl().easy_getinfo(t->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length >= 0)
                progress::file_length(static_cast<std::uint64_t>(length));
            // A resumed file is continued when the server sends the rest (206), else started anew,
            // and so is its sum.
            if (!t->made_early_) try {
                    const bool continued = t->status() == 206;
                    writer::post(
                        [file = t->file_, continued] {
                            if (!continued && file->resumed() > 0) file->restart_sum();
                        },
                        [file = t->file_, continued] {
                            if (!file->failed()) file->open(continued);
                        },
                        0);
                } catch (const std::bad_alloc&) {
                    t->out_of_memory_ = true;
                    return 0;
                }
        }
        if (t->file_->failed()) return 0;
        try {
            Batch::mine().add(t->file_, data, total);
        } catch (const std::bad_alloc&) {
            t->out_of_memory_ = true;
            return 0;
        }
        progress::received(total);
        return total;
    }

    std::shared_ptr<DownloadFile> file_;
    std::size_t index_;
    std::shared_ptr<SetState> set_;
    std::shared_ptr<Results> queue_;
    const bool made_early_;
    bool started_ = false;
    bool refused_status_ = false;

    // Whether a final status carries the file's body: 200, or 206 for the rest of a continued file.
    bool is_body(long http) const { return http == 200 || (http == 206 && file_->resumed() > 0); }
    bool out_of_memory_ = false;
};

} // namespace

void SetState::launch() noexcept {
    std::unique_lock lock(mutex);
    while (!closed && alive < limit && !waiting.empty()) {
        Waiting w = std::move(waiting.front());
        waiting.pop_front();
        ++alive;
        // Started under the lock, so that a set going meanwhile finds every transfer it must
        // withdraw. Withdrawing one at once (a stopped client) does not come back here.
        try {
            start(w);
        } catch (InstallerError& e) {
            --alive;
            queue->push(Result{w.index, w.path(), std::move(e), {}, {}});
        } catch (const std::bad_alloc&) {
            --alive;
            queue->push(Result{w.index, w.path(), w.storing_error("out of memory"), {}, {}});
        } catch (const std::exception& e) {
            --alive;
            queue->push(Result{w.index, w.path(), w.storing_error(e.what()), {}, {}});
        }
    }
}

void SetState::start(Waiting& w) {
    const std::shared_ptr<DownloadFile>& file = w.set_up();
    auto transfer = std::make_shared<FileTransfer>(file->url(), file, w.index, shared_from_this());
    // The folders and the temporary file are made while the request waits for its answer.
    bool posted = false;
    try {
        if (transfer->made_early()) {
            writer::post(
                [file = w.file] {
                    if (!file->failed()) file->open();
                },
                0);
            posted = true;
        }
        // The ended ones are forgotten now and then, so the list stays as long as the transfers alive.
        if (transfers.size() >= 2 * limit)
            std::erase_if(transfers, [](const std::weak_ptr<Transfer>& t) { return t.expired(); });
        transfers.push_back(transfer);
        CLIENT->start(std::move(transfer));
    } catch (...) {
        // Not started: whatever the writer made for it goes.
        if (posted) writer::drain();
        w.file->discard();
        throw;
    }
}

struct DownloadSet::Impl {
    std::shared_ptr<SetState> state = std::make_shared<SetState>();
    std::size_t added = 0;
    std::size_t returned = 0;
};

DownloadSet::DownloadSet() : impl_(std::make_unique<Impl>()) {}

DownloadSet::~DownloadSet() {
    std::vector<std::shared_ptr<Transfer>> running;
    std::deque<Waiting> unstarted;
    {
        SetState& s = *impl_->state;
        std::lock_guard lock(s.mutex);
        s.closed = true;
        for (auto& weak : s.transfers)
            if (auto transfer = weak.lock()) running.push_back(std::move(transfer));
        unstarted.swap(s.waiting);
    }
    // Never handed to anyone: only the start of a resumed file can be there.
    for (Waiting& w : unstarted)
        if (w.file) w.file->discard();
    if (!running.empty()) CLIENT->cancel(std::move(running));
    // The files of finished and withdrawn downloads are settled before the set is gone.
    if (impl_->added > 0) {
        writer::drain();
        Batch::trim();
    }
    // Staged bodies no one took are the set's to remove.
    for (Result& result : impl_->state->queue->take_all())
        if (!result.staged.empty()) temp_files::discard(result.staged);
}

void DownloadSet::add(const std::string& url, const fs::path& path, DownloadOptions options) {
    std::size_t index = impl_->added++;
    SetState& state = *impl_->state;
    std::shared_ptr<DownloadFile> file;
    // A download that cannot start leaves no file, not even the start it was to continue.
    auto failed = [&](InstallerError e) {
        if (file)
            file->discard();
        else if (!options.resume.empty())
            temp_files::discard(options.resume);
        state.queue->push(Result{index, path, std::move(e), {}, {}});
    };
    try {
        // A resumed file is read now: it may be the whole body already.
        if (!options.resume.empty()) {
            file = std::make_shared<DownloadFile>(path, url);
            if (file->prepare(options)) {
                state.queue->push(Result{index, path, std::nullopt, {}, {}});
                return;
            }
        }
        // A request that cannot be built fails here, before the download waits for its turn.
        if (requests_cancelled()) throw cancelled_error();
        {
            Waiting w{index, file, {}, {}, {}};
            if (!file) {
                w.url = url;
                w.target = path.native();
                w.options = std::move(options);
            }
            std::lock_guard lock(state.mutex);
            state.waiting.push_back(std::move(w));
        }
        progress::file_started();
        state.launch();
    } catch (InstallerError& e) {
        failed(std::move(e));
    } catch (const std::bad_alloc&) {
        failed(InstallerError(fmt::format("error storing {}: out of memory", path.string())));
    }
}

std::optional<DownloadSet::Result> DownloadSet::next() {
    if (impl_->returned == impl_->added) return std::nullopt;
    auto r = impl_->state->queue->pop();
    ++impl_->returned;
    return r;
}

std::string file_sha1(const fs::path& path) {
    Sha1 sum;
    sum.add_file(path, true);
    return sum.hex();
}

void download_file(const std::string& url, const fs::path& path, DownloadOptions options) {
    DownloadSet set;
    set.add(url, path, options);
    if (auto r = set.next(); r && r->error) throw std::move(*r->error);
}

} // namespace brenmar::net
