#pragma once

// The file of one download, on the writer thread: a temporary file beside the target, created
// with the target's folders as the transfer starts (a resumed one is opened at the first data),
// renamed over the target once the body is complete. Only the writer thread touches it, except
// failed() and lose(), which the driver thread reads and sets to stop the transfer, and the sum
// (sum(), restart_sum()), which the writer's checking thread keeps while the body comes in. The
// caller's thread sets it up before the transfer starts.

#include "errors.hpp"
#include "net/http.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace brenmar::net {

// A SHA-1 over data given in pieces (OpenSSL's EVP digest).
class Sha1 {
  public:
    // Throws InstallerError when OpenSSL cannot set one up (for want of memory).
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    // False when OpenSSL fails.
    bool add(std::string_view data) noexcept;
    // Starts over, as if nothing had been added.
    bool reset() noexcept;
    // Adds the content of the file at path, read in pieces, and returns its length. With
    // count_progress the pieces count as progress of the stage in progress. Throws InstallerError
    // when the file cannot be read, and as cancelled once requests are.
    std::uint64_t add_file(const std::filesystem::path& path, bool count_progress);
    // The digest of everything added, 40 lower-case hexadecimal digits; the sum goes on.
    std::string hex() const;

  private:
    evp_md_ctx_st* ctx_;
};

// True when a and b are the same 40 hexadecimal digits, in either case.
bool same_sha1(std::string_view a, std::string_view b);

// The file of one download. Its state is its own: the transfer and the batches reach it through
// the calls below, and settle() holds the order in which a finished download is decided.
class DownloadFile {
  public:
    DownloadFile(const std::filesystem::path& target, std::string from)
        : target_(target.native()), url_(std::move(from)) {}
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // Sets the download up as the options tell, before its transfer starts: the expectation, and
    // the resumed file with its bytes hashed. A start that cannot be read, is longer than the body
    // or is not its start goes, and the body is asked for whole. True when the resumed file is the
    // whole body already: it is then stored under the target's name, and no transfer is needed.
    // Throws InstallerError (the resumed file is then the caller's to discard()).
    bool prepare(const DownloadOptions& options);

    // Makes the temporary file (and the target's folders), or opens the resumed one: continued
    // after its bytes when keep_resumed, else emptied for a whole body. Once open, it stays so.
    // False on failure, which settle() reports.
    bool open(bool keep_resumed = false) noexcept;
    // Writes data to the temporary file, making it (and the target's folders) first. False when it
    // cannot, or when the body grows past the expected size; settle() reports why.
    bool append(std::string_view data) noexcept;
    // On the checking thread, ahead of append(): adds data to the body's SHA-1, when one is kept
    // (sums()); restart_sum() starts it anew for a resumed file the server sends whole. A lack of
    // memory loses the download.
    bool sums() const { return sha1_.has_value(); }
    void sum(std::string_view data) noexcept;
    void restart_sum() noexcept;
    // Some of the body could not be handed over for want of memory: the download fails.
    void lose() noexcept;

    // Decides a download whose transfer has ended, once every byte before it is written, in this
    // order: a failure to store (kept from open() or append()), body data lost for want of memory,
    // the transfer's own failure, the check of size and SHA-1, and the rename over the target (a
    // staged body stays in its temporary file, which result.staged hands over with its SHA-1). A
    // failure of the transfer before any of the body came (body false: a status, a refused
    // connection) comes first, also when the file made as the transfer started could not be. An
    // empty body makes its file here; continued tells that the server sent the rest of a resumed
    // file. A failure goes into result.error, with the temporary file removed.
    void settle(std::optional<InstallerError> failure, bool continued, bool body, DownloadSet::Result& result) noexcept;
    // Closes and removes the temporary file, if any, and the folders made for it that are empty.
    void discard() noexcept;

    // "error storing PATH: WHAT".
    InstallerError storing_error(std::string_view what) const;

    std::filesystem::path path() const { return target_; }
    const std::string& url() const { return url_; }
    // The size the body must have, when one is expected.
    const std::optional<std::uint64_t>& expected_size() const { return expected_size_; }
    // Bytes of the resumed file, asked to be continued after.
    std::uint64_t resumed() const { return resumed_; }
    // Whether the transfer should stop: the file cannot take more.
    bool failed() const { return failed_; }

  private:
    // Checks the whole body against the expected size and SHA-1, when there are any.
    std::optional<InstallerError> verify() const;
    // Closes the temporary file and renames it over the target, or leaves it for the caller when
    // the download is staged.
    std::optional<InstallerError> commit();
    void fail(InstallerError e) noexcept;
    // The resumed file of options, hashed and measured; false when it cannot be continued.
    bool take_resumed(const std::filesystem::path& resume);

    // The target as text: a path keeps each of its components apart, and a set may hold a
    // thousand downloads waiting for their turn.
    const std::string target_;
    const std::string url_;
    int fd_ = -1;
    // The temporary file; set before the first data when a resumed file is continued.
    std::string temp_;
    // The outermost folder that open() made for the target, if any.
    std::filesystem::path made_folder_;
    // What the body must be; set up before the transfer starts.
    std::optional<std::uint64_t> expected_size_;
    std::string expected_sha1_;
    // Over the body's bytes, the resumed ones first, when a SHA-1 is expected or the download is
    // staged: on the caller's thread in prepare(), then on the checking thread (sum()); settle()
    // reads it on the writer once the transfer has ended.
    std::optional<Sha1> sha1_;
    // Left in its temporary file once complete, for the caller to check and commit.
    bool staged_ = false;
    // Where the temporary file goes when the process is interrupted, once it holds keep_from_
    // bytes (temp_files::keep_when_interrupted); empty: it is removed.
    std::filesystem::path keep_as_;
    std::uint64_t keep_from_ = 0;
    // Bytes of the resumed file, counted in sha1 before the transfer starts.
    std::uint64_t resumed_ = 0;
    std::uint64_t written_ = 0;
    std::optional<InstallerError> io_failure_;
    // Read by the driver thread to stop the transfer; set by the writer (and a batch).
    std::atomic<bool> failed_{false};
    // Some of the body could not be handed over for want of memory.
    std::atomic<bool> lost_{false};
};

} // namespace brenmar::net
