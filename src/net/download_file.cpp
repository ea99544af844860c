/*
 * Stores the body of one download and hashes it as it comes in, so that the target's name only
 * ever receives a body that passed its checks. A download runs through prepare(), then open() and
 * append() for the file while sum() hashes the same bytes, and ends in settle(), which verifies,
 * commits or discards. The steps in between return only false on failure: the reason waits in
 * io_failure_ or lost_, and failed_ stops further writing until settle() turns it into the result.
 * written_ counts the whole body, resumed bytes included, because the size checks compare it with
 * the full expected length.
 */
#include "net/download_file.hpp"

#include "net/cancel.hpp"
#include "net/progress.hpp"
#include "temp_files.hpp"
#include "util/fd.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace brenmar::net {

namespace fs = std::filesystem;

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || !reset()) {
        // The destructor does not run for an object whose constructor throws, so the context is
        // freed here; EVP_MD_CTX_free accepts null.
        EVP_MD_CTX_free(ctx_);
        throw InstallerError("error computing SHA-1: out of memory");
    }
}

Sha1::~Sha1() { EVP_MD_CTX_free(ctx_); }

bool Sha1::add(std::string_view data) noexcept { return EVP_DigestUpdate(ctx_, data.data(), data.size()) == 1; }

bool Sha1::reset() noexcept { return EVP_DigestInit_ex(ctx_, EVP_sha1(), nullptr) == 1; }

std::string Sha1::hex() const {
    // The sum is ended on a copy, so that more data can follow.
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    bool ok = copy && EVP_MD_CTX_copy_ex(copy, ctx_) == 1 && EVP_DigestFinal_ex(copy, digest, &length) == 1;
    EVP_MD_CTX_free(copy);
    if (!ok) throw InstallerError("error computing SHA-1: out of memory");
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i)
        out += fmt::format("{:02x}", digest[i]);
    return out;
}

std::uint64_t Sha1::add_file(const fs::path& path, bool count_progress) {
    util::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) throw io_error_errno(Io::Reading, path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw io_error_errno(Io::Reading, path, errno);
    if (count_progress) {
        progress::file_started();
        progress::file_length(static_cast<std::uint64_t>(st.st_size));
    }
    std::string buffer(std::size_t{1} << 18, '\0');
    std::uint64_t total = 0;
    for (;;) {
        // Checked before each piece of at most 262144 bytes, and again after an interrupted read,
        // so cancelling does not wait for the end of a large file.
        if (requests_cancelled()) throw cancelled_error();
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw io_error_errno(Io::Reading, path, errno);
        }
        if (n == 0) break;
        if (!add(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            throw InstallerError("error computing SHA-1: out of memory");
        total += static_cast<std::uint64_t>(n);
        if (count_progress) progress::received(static_cast<std::uint64_t>(n));
    }
    if (count_progress) progress::file_finished();
    return total;
}

// The lengths are compared first because strncasecmp reads 40 characters from views that need not
// end in a null. Only a is checked for hexadecimal digits: a b that equals it but for case then
// has them too. Empty strings never match.
bool same_sha1(std::string_view a, std::string_view b) {
    return a.size() == 40 && b.size() == 40 &&
           a.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos &&
           strncasecmp(a.data(), b.data(), 40) == 0;
}

bool DownloadFile::prepare(const DownloadOptions& options) {
    if (options.expected) {
        expected_size_ = options.expected->size;
        expected_sha1_ = options.expected->sha1;
        sha1_.emplace();
    }
    keep_as_ = options.keep_as;
    keep_from_ = options.keep_from;
    if (options.stage) {
        staged_ = true;
        // A staged body's SHA-1 is handed to the caller, so it is kept even when none is expected.
        if (!sha1_) sha1_.emplace();
        // A body only the caller can check is not continued from an earlier start.
        if (!options.resume.empty()) temp_files::discard(options.resume);
        return false;
    }
    if (options.resume.empty()) return false;
    if (!keep_as_.empty()) temp_files::keep_when_interrupted(options.resume, keep_as_, keep_from_);
    // Set before the bytes are read, so that discard() finds the resumed file when take_resumed()
    // or the commit below throws.
    temp_ = options.resume.string();
    if (take_resumed(options.resume)) {
        // Of the full length already: stored as it is when it is the body.
        if (!expected_size_ || resumed_ != *expected_size_) return false;
        written_ = resumed_;
        // verify() compares written_, hence the assignment above, and returns no error when the
        // body is right. A wrong one falls through and is discarded.
        if (!verify()) {
            temp_files::commit(temp_, path());
            temp_.clear();
            return true;
        }
    }
    // The body is asked for whole, into a file of its own.
    temp_files::discard(temp_);
    temp_.clear();
    resumed_ = written_ = 0;
    // The sum may already hold bytes of the refused start, which must not count towards the new
    // body.
    if (sha1_ && !sha1_->reset()) throw storing_error("out of memory");
    return false;
}

bool DownloadFile::take_resumed(const fs::path& resume) {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(resume, ec);
    if (ec || (expected_size_ && size > *expected_size_)) return false;
    if (!sha1_) {
        resumed_ = size;
        return true;
    }
    try {
        resumed_ = sha1_->add_file(resume, false);
    } catch (const InstallerError&) {
        // A cancelled read says nothing about the file: returning false here would make prepare()
        // discard a start that may be good.
        if (requests_cancelled()) throw;
        return false;
    }
    return true;
}

// A continued body needs open(true) before the first call: the open() here does nothing to a file
// already open, but would empty a resumed one.
bool DownloadFile::append(std::string_view data) noexcept {
    if (failed_) return false;
    if (!open()) return false;
    // Tested before writing, so none of the excess reaches the file: with 900 of 1000 bytes
    // written, a piece of 200 is refused whole.
    if (expected_size_ && written_ + data.size() > *expected_size_) {
        fail(InstallerError(fmt::format("{} from {} is longer than the expected {} bytes", path().filename().string(),
                                        url_, *expected_size_)));
        return false;
    }
    if (int error = util::write_all(fd_, data); error != 0) {
        fail(io_error_errno(Io::Writing, path(), error));
        return false;
    }
    written_ += data.size();
    return true;
}

void DownloadFile::sum(std::string_view data) noexcept {
    if (sha1_ && !failed_ && !sha1_->add(data)) lose();
}

void DownloadFile::restart_sum() noexcept {
    if (sha1_ && !sha1_->reset()) lose();
}

void DownloadFile::lose() noexcept {
    // Set before failed_, so that whoever sees the download stopped can also find the reason.
    // io_failure_ is left alone, as it is not atomic and this may run off the writer thread.
    lost_ = true;
    failed_ = true;
}

void DownloadFile::settle(std::optional<InstallerError> failure, bool continued, bool body,
                          DownloadSet::Result& result) noexcept {
    std::optional<InstallerError> outcome;
    try {
        if (failure && !body)
            outcome = std::move(failure);
        else if (io_failure_)
            outcome = std::move(io_failure_);
        else if (lost_)
            outcome = storing_error("out of memory");
        else if (failure)
            outcome = std::move(failure);
        // An empty body makes its file here.
        else if (!open(continued) || !append({}))
            outcome = std::move(io_failure_);
        else if (!(outcome = verify()) && !(outcome = commit()) && staged_) {
            // hex() comes first because it can throw while temp_ still names the file, which
            // discard() then removes. Emptying temp_ passes the file to the caller.
            result.sha1 = sha1_->hex();
            result.staged = std::exchange(temp_, {});
        }
    } catch (InstallerError& e) {
        outcome = std::move(e);
    } catch (const std::exception& e) {
        outcome = storing_error(e.what());
    }
    if (outcome)
        discard();
    else
        progress::file_finished();
    result.error = std::move(outcome);
}

// No error means either that the body matches or that nothing was expected of it.
std::optional<InstallerError> DownloadFile::verify() const {
    if (!expected_size_) return std::nullopt;
    std::string got;
    try {
        got = sha1_ ? sha1_->hex() : std::string();
    } catch (InstallerError& e) {
        return std::move(e);
    }
    if (written_ == *expected_size_ && (!sha1_ || same_sha1(got, expected_sha1_))) return std::nullopt;
    return InstallerError(fmt::format("{} from {} has SHA-1 {}, expected {} ({} bytes, expected {})",
                                      path().filename().string(), url_, got, expected_sha1_, written_,
                                      *expected_size_));
}

std::optional<InstallerError> DownloadFile::commit() {
    int f = fd_;
    // Cleared before closing, so that a later discard() cannot close the same number again after
    // it has gone to another file.
    fd_ = -1;
    // Closing can report a write error that came late, so it is checked before the rename puts the
    // file under the target's name.
    if (::close(f) != 0) return io_error_errno(Io::Writing, path(), errno);
    if (staged_) return std::nullopt;
    try {
        temp_files::commit(temp_, path());
    } catch (InstallerError& e) {
        return std::move(e);
    }
    temp_.clear();
    return std::nullopt;
}

void DownloadFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // The file goes before its folders, since a folder is removed only when empty.
    if (!temp_.empty()) temp_files::discard(temp_);
    temp_.clear();
    // The folders made for it go as well, as far as nothing else has come into them.
    if (!made_folder_.empty()) {
        std::error_code ec;
        for (fs::path folder = path().parent_path(); !folder.empty(); folder = folder.parent_path())
            if (!fs::remove(folder, ec) || ec || folder == made_folder_) break;
        made_folder_.clear();
    }
}

InstallerError DownloadFile::storing_error(std::string_view what) const {
    return InstallerError(fmt::format("error storing {}: {}", target_, what));
}

void DownloadFile::fail(InstallerError e) noexcept {
    io_failure_ = std::move(e);
    failed_ = true;
}

bool DownloadFile::open(bool keep_resumed) noexcept {
    // Opened once: as the transfer starts, or at the first data of a resumed body (or at its end
    // for an empty one).
    if (fd_ >= 0) return true;
    try {
        if (!temp_.empty()) {
            // The resumed file: continued after its bytes, or emptied for a server that sends the
            // whole body.
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            off_t keep = keep_resumed ? static_cast<off_t>(resumed_) : 0;
            // Written in place only while it is a file of ours with no other name, whose writes
            // change nothing else.
            struct stat st {};
            if (fd_ >= 0 &&
                (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())) {
                ::close(fd_);
                fd_ = -1;
                fail(storing_error("the start to continue has another name or owner"));
                return false;
            }
            // Cuts the file to exactly the bytes counted in resumed_ and writes on from there: 400
            // resumed bytes put the next one at offset 400, in step with the sum.
            if (fd_ < 0 || ::ftruncate(fd_, keep) != 0 || ::lseek(fd_, keep, SEEK_SET) != keep) {
                fail(io_error_errno(Io::Writing, path(), errno));
                // Closed after fail() has taken errno, which close() could change.
                if (fd_ >= 0) ::close(fd_);
                fd_ = -1;
                return false;
            }
            written_ = static_cast<std::uint64_t>(keep);
            return true;
        }
        const fs::path target = path();
        if (target.has_parent_path()) {
            // The outermost of the folders missing now is the one this download makes.
            fs::path missing;
            // For /a/b/c/file with only /a present, missing becomes /a/b/c, then /a/b, and the
            // walk ends at /a. An error other than ENOENT ends it too.
            for (fs::path folder = target.parent_path(); !folder.empty(); folder = folder.parent_path()) {
                struct stat st {};
                if (::stat(folder.c_str(), &st) == 0 || errno != ENOENT) break;
                missing = folder;
                // The root is its own parent, so without this the walk would not end.
                if (folder == folder.parent_path()) break;
            }
            std::error_code ec;
            // An existing folder is success, also when another download just made it.
            fs::create_directories(target.parent_path(), ec);
            if (ec) {
                fail(io_error(Io::CreatingFolder, target.parent_path(), ec));
                return false;
            }
            made_folder_ = std::move(missing);
        }
        auto made = temp_files::create_beside(target);
        fd_ = made.fd;
        temp_ = made.path.string();
        // Registered as soon as the file exists, so that an interruption during the transfer can
        // keep what has arrived.
        if (!keep_as_.empty()) temp_files::keep_when_interrupted(temp_, keep_as_, keep_from_);
    } catch (InstallerError& e) {
        fail(std::move(e));
    } catch (const std::exception& e) {
        fail(storing_error(e.what()));
    }
    return fd_ >= 0;
}

} // namespace brenmar::net
