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

#include <utility>

namespace brenmar::net {

namespace fs = std::filesystem;

namespace {

// Finished downloads waiting for next(); filled by the writer thread (and by add()).
using Result = DownloadSet::Result;
using Results = util::Queue<Result>;

// Hands the body to the writer thread through its driver thread's batch. Only a 200 is a file (and
// a 206 when the download asked for the rest of a file it continues):
// any other final status (an error, a redirect without a Location, 204, 304) stops the transfer
// before any file is made and fails it with that status.
class FileTransfer final : public Transfer {
  public:
    FileTransfer(const std::string& url, std::shared_ptr<DownloadFile> file, std::size_t index,
                 std::shared_ptr<Results> queue)
        : Transfer(url), file_(std::move(file)), index_(index), queue_(std::move(queue)) {
        set(CURLOPT_WRITEFUNCTION, &FileTransfer::write);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
        if (file_->resumed() > 0) set_range_from(file_->resumed());
        progress::file_started();
    }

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
        try {
            writer::post(
                [file = file_, failure = std::move(failure), queue = queue_, index = index_, continued]() mutable {
                    Result result{index, file->path(), std::nullopt, {}, {}};
                    file->settle(std::move(failure), continued, result);
                    queue->push(std::move(result));
                },
                0);
        } catch (...) {
            // Only a lack of memory gets here: nothing of the body can be kept.
            file_->discard();
            queue_->push(Result{index_, file_->path(), file_->storing_error("out of memory"), {}, {}});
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
            if (!t->is_body(t->status())) {
                t->refused_status_ = true;
                return 0;
            }
            t->started_ = true;
            curl_off_t length = -1;
            if (curl().easy_getinfo(t->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length >= 0)
                progress::file_length(static_cast<std::uint64_t>(length));
            // The temporary file is there from the first data on, as the body's place. A resumed
            // file is continued when the server sends the rest (206), else started anew.
            try {
                writer::post([file = t->file_, continued = t->status() == 206] { file->open(continued); }, 0);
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
    std::shared_ptr<Results> queue_;
    bool started_ = false;
    bool refused_status_ = false;

    // Whether a final status carries the file's body: 200, or 206 for the rest of a continued file.
    bool is_body(long http) const { return http == 200 || (http == 206 && file_->resumed() > 0); }
    bool out_of_memory_ = false;
};

} // namespace

struct DownloadSet::Impl {
    std::shared_ptr<Results> queue = std::make_shared<Results>();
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
        Batch::trim();
    }
    // Staged bodies no one took are the set's to remove.
    for (Result& result : impl_->queue->take_all())
        if (!result.staged.empty()) temp_files::discard(result.staged);
}

void DownloadSet::add(const std::string& url, const fs::path& path, DownloadOptions options) {
    std::size_t index = impl_->added++;
    std::shared_ptr<DownloadFile> file;
    // A download that cannot start leaves no file, not even the start it was to continue.
    auto failed = [&](InstallerError e) {
        if (file)
            file->discard();
        else if (!options.resume.empty())
            temp_files::discard(options.resume);
        impl_->queue->push(Result{index, path, std::move(e), {}, {}});
    };
    try {
        file = std::make_shared<DownloadFile>(path, url);
        if (file->prepare(options)) {
            impl_->queue->push(Result{index, path, std::nullopt, {}, {}});
            return;
        }
        auto transfer = std::make_shared<FileTransfer>(url, file, index, impl_->queue);
        impl_->transfers.push_back(transfer);
        CLIENT->start(std::move(transfer));
    } catch (InstallerError& e) {
        failed(std::move(e));
    } catch (const std::bad_alloc&) {
        failed(InstallerError(fmt::format("error storing {}: out of memory", path.string())));
    }
}

std::optional<DownloadSet::Result> DownloadSet::next() {
    if (impl_->returned == impl_->added) return std::nullopt;
    auto r = impl_->queue->pop();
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
