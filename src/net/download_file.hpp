#pragma once

// The file of one download, on the writer thread: a temporary file beside the target, created
// when the first data arrives, renamed over the target once the body is complete. Only the writer
// thread touches it, except `failed` and `lost`, which tell the driver thread to stop the
// transfer. The caller's thread sets it up before the transfer starts.

#include "errors.hpp"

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

struct DownloadFile {
    DownloadFile(std::filesystem::path target, std::string from) : path(std::move(target)), url(std::move(from)) {}

    // Writes data to the temporary file, making it (and the target's folders) first. False, with
    // the failure kept in io_failure, when it cannot, or when the body grows past the expected size.
    bool append(std::string_view data) noexcept;
    // Checks the whole body against the expected size and SHA-1, when there are any.
    std::optional<InstallerError> verify() const;
    // Closes the temporary file and renames it over the target.
    std::optional<InstallerError> commit();
    // Closes the temporary file and leaves it for the caller (a staged download).
    std::optional<InstallerError> close_staged();
    // Closes and removes the temporary file, if any.
    void discard() noexcept;
    // Makes the temporary file (and the target's folders), or opens the resumed one: continued
    // after its bytes when keep_resumed, else emptied for a whole body. False on failure, kept in
    // io_failure.
    bool open(bool keep_resumed = false) noexcept;

    // "error storing PATH: WHAT".
    InstallerError storing_error(std::string_view what) const;

    const std::filesystem::path path;
    const std::string url;
    int fd = -1;
    // The temporary file; set before the first data when a resumed file is continued.
    std::string temp;
    // What the body must be; set up before the transfer starts.
    std::optional<std::uint64_t> expected_size;
    std::string expected_sha1;
    std::optional<Sha1> sha1; // over the bytes in the file, when a SHA-1 is expected or staged
    // Left in its temporary file once complete, for the caller to check and commit.
    bool staged = false;
    // Bytes of the resumed file, counted in sha1 before the transfer starts.
    std::uint64_t resumed = 0;
    std::uint64_t written = 0;
    std::optional<InstallerError> io_failure;
    std::atomic<bool> failed{false};
    // Some of the body could not be handed over for want of memory.
    std::atomic<bool> lost{false};

  private:
    void fail(InstallerError e) noexcept;
};

} // namespace brenmar::net
