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

namespace brenmar::net {

namespace fs = std::filesystem;

Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || !reset()) {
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

bool same_sha1(std::string_view a, std::string_view b) {
    return a.size() == 40 && b.size() == 40 &&
           a.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos &&
           strncasecmp(a.data(), b.data(), 40) == 0;
}

bool DownloadFile::append(std::string_view data) noexcept {
    if (failed) return false;
    if (fd < 0 && !open()) return false;
    if (expected_size && written + data.size() > *expected_size) {
        fail(InstallerError(fmt::format("{} from {} is longer than the expected {} bytes", path.filename().string(),
                                        url, *expected_size)));
        return false;
    }
    if (sha1 && !sha1->add(data)) {
        fail(storing_error("out of memory"));
        return false;
    }
    if (int error = util::write_all(fd, data); error != 0) {
        fail(io_error_errno(Io::Writing, temp, error));
        return false;
    }
    written += data.size();
    return true;
}

std::optional<InstallerError> DownloadFile::verify() const {
    if (!expected_size) return std::nullopt;
    std::string got;
    try {
        got = sha1 ? sha1->hex() : std::string();
    } catch (InstallerError& e) {
        return std::move(e);
    }
    if (written == *expected_size && (!sha1 || same_sha1(got, expected_sha1))) return std::nullopt;
    return InstallerError(fmt::format("{} from {} has SHA-1 {}, expected {} ({} bytes, expected {})",
                                      path.filename().string(), url, got, expected_sha1, written, *expected_size));
}

std::optional<InstallerError> DownloadFile::commit() {
    int f = fd;
    fd = -1;
    if (::close(f) != 0) return io_error_errno(Io::Writing, temp, errno);
    try {
        temp_files::commit(temp, path);
    } catch (InstallerError& e) {
        return std::move(e);
    }
    temp.clear();
    return std::nullopt;
}

std::optional<InstallerError> DownloadFile::close_staged() {
    int f = std::exchange(fd, -1);
    if (::close(f) != 0) return io_error_errno(Io::Writing, temp, errno);
    return std::nullopt;
}

void DownloadFile::discard() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp.empty()) temp_files::discard(temp);
    temp.clear();
}

InstallerError DownloadFile::storing_error(std::string_view what) const {
    return InstallerError(fmt::format("error storing {}: {}", path.string(), what));
}

void DownloadFile::fail(InstallerError e) noexcept {
    io_failure = std::move(e);
    failed = true;
}

bool DownloadFile::open(bool keep_resumed) noexcept {
    try {
        if (!temp.empty()) {
            // The resumed file: continued after its bytes, or emptied for a server that sends the
            // whole body.
            fd = ::open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
            off_t keep = keep_resumed ? static_cast<off_t>(resumed) : 0;
            if (fd < 0 || ::ftruncate(fd, keep) != 0 || ::lseek(fd, keep, SEEK_SET) != keep) {
                fail(io_error_errno(Io::Writing, temp, errno));
                if (fd >= 0) ::close(fd);
                fd = -1;
                return false;
            }
            written = static_cast<std::uint64_t>(keep);
            if (!keep_resumed && sha1 && !sha1->reset()) {
                fail(storing_error("out of memory"));
                return false;
            }
            return true;
        }
        if (path.has_parent_path()) {
            std::error_code ec;
            // An existing folder is success, also when another download just made it.
            fs::create_directories(path.parent_path(), ec);
            if (ec) {
                fail(io_error(Io::CreatingFolder, path.parent_path(), ec));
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

} // namespace brenmar::net
