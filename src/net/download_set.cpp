#include "net/client.hpp"

#include "net/batch.hpp"
#include "net/download_file.hpp"
#include "net/pool.hpp"
#include "net/progress.hpp"
#include "net/transfer.hpp"
#include "net/writer.hpp"
#include "util/queue.hpp"

#include <fmt/format.h>

namespace brenmar::net {

namespace fs = std::filesystem;

namespace {

// Finished downloads waiting for next(); filled by the writer thread (and by add()).
using Result = DownloadSet::Result;
using Results = util::Queue<Result>;

// Hands the body to the writer thread through its driver thread's batch. Only a 200 is a file:
// any other final status (an error, a redirect without a Location, 204, 304) stops the transfer
// before any file is made and fails it with that status.
class FileTransfer final : public Transfer {
public:
    FileTransfer(const std::string& url, fs::path path, std::size_t index, std::shared_ptr<Results> queue)
        : Transfer(url), file_(std::make_shared<DownloadFile>(std::move(path))), index_(index), queue_(std::move(queue)) {
        set(CURLOPT_WRITEFUNCTION, &FileTransfer::write);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
        progress::file_started();
    }

    void finish(CURLcode code) noexcept override {
        // The writer decides once the data before it is written: a failure to store comes
        // first, then the transfer's own.
        std::optional<InstallerError> failure;
        try {
            long http = status();
            if (out_of_memory_) failure = file_->storing_error("out of memory");
            else if (http >= 400 || (http != 200 && (code == CURLE_OK || refused_status_))) failure = status_error(http);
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
            if (t->status() != 200) {
                t->refused_status_ = true;
                return 0;
            }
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

    std::shared_ptr<DownloadFile> file_;
    std::size_t index_;
    std::shared_ptr<Results> queue_;
    bool started_ = false;
    bool refused_status_ = false;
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
}

void DownloadSet::add(const std::string& url, const fs::path& path) {
    std::size_t index = impl_->added++;
    try {
        auto transfer = std::make_shared<FileTransfer>(url, path, index, impl_->queue);
        impl_->transfers.push_back(transfer);
        CLIENT->start(std::move(transfer));
    } catch (InstallerError& e) {
        impl_->queue->push(Result{index, path, std::move(e)});
    }
}

std::optional<DownloadSet::Result> DownloadSet::next() {
    if (impl_->returned == impl_->added) return std::nullopt;
    auto r = impl_->queue->pop();
    ++impl_->returned;
    return r;
}

void download_file(const std::string& url, const fs::path& path) {
    DownloadSet set;
    set.add(url, path);
    if (auto r = set.next(); r && r->error) throw std::move(*r->error);
}

} // namespace brenmar::net
