#include "actions/zip.hpp"

#include "errors.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

namespace brenmar::actions {

namespace {

std::string quoted(const std::filesystem::path& p) {
    return "\"" + p.string() + "\"";
}

InstallerError zip_failure(std::string_view operation, const std::filesystem::path& path, zip_error_t* error) {
    return InstallerError(fmt::format("Zip error: {} {}: {}", operation, quoted(path), zip_error_strerror(error)));
}

InstallerError zip_failure_code(std::string_view operation, const std::filesystem::path& path, int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    InstallerError e = zip_failure(operation, path, &error);
    zip_error_fini(&error);
    return e;
}

InstallerError archive_failure(std::string_view operation, const std::filesystem::path& path, zip_t* za,
                               const std::string& entry) {
    return InstallerError(fmt::format("Zip error: {} \"{}\" in {}: {}", operation, entry, quoted(path),
                                      zip_error_strerror(zip_get_error(za))));
}

using ZipHandle = std::unique_ptr<zip_t, decltype(&zip_discard)>;

} // namespace

struct ZipWriter::Impl {
    std::filesystem::path path;
    ZipHandle za{nullptr, &zip_discard};
};

ZipWriter::ZipWriter(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    // libzip writes the archive only when it is closed; claiming the name now makes a file that
    // appears there in the meantime an error instead of something silently replaced.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw io_error_errno("creating", path, errno);
    ::close(fd);
    int code = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) {
        ::unlink(path.c_str());
        throw zip_failure_code("creating", path, code);
    }
    impl_->za.reset(za);
}

ZipWriter::~ZipWriter() {
    if (impl_->za) {
        impl_->za.reset();
        ::unlink(impl_->path.c_str());
    }
}

void ZipWriter::add_file(const std::string& name, std::string_view bytes) {
    zip_t* za = impl_->za.get();
    if (!za) throw InstallerError(fmt::format("Zip error: archive {} is already closed", quoted(impl_->path)));
    // libzip reads the data only when the archive is closed; it owns and frees this copy.
    void* copy = nullptr;
    if (!bytes.empty()) {
        copy = std::malloc(bytes.size());
        if (!copy) throw InstallerError(fmt::format("Zip error: out of memory for \"{}\"", name));
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    zip_source_t* source = zip_source_buffer(za, copy, bytes.size(), 1);
    if (!source) {
        std::free(copy);
        throw archive_failure("adding", impl_->path, za, name);
    }
    zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw archive_failure("adding", impl_->path, za, name);
    }
    auto idx = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(za, idx, std::time(nullptr), 0) != 0)
        throw archive_failure("adding", impl_->path, za, name);
}

void ZipWriter::add_dir(const std::string& name) {
    zip_t* za = impl_->za.get();
    if (!za) throw InstallerError(fmt::format("Zip error: archive {} is already closed", quoted(impl_->path)));
    zip_int64_t index = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) throw archive_failure("adding folder", impl_->path, za, name);
    if (zip_file_set_mtime(za, static_cast<zip_uint64_t>(index), std::time(nullptr), 0) != 0)
        throw archive_failure("adding folder", impl_->path, za, name);
}

void ZipWriter::finish() {
    zip_t* za = impl_->za.get();
    if (!za) throw InstallerError(fmt::format("Zip error: archive {} is already closed", quoted(impl_->path)));
    if (zip_close(za) != 0) {
        // The handle stays open after a failed close; the unique_ptr discards it.
        throw zip_failure("writing", impl_->path, zip_get_error(za));
    }
    impl_->za.release();
}

std::optional<std::string> read_zip_entry(const std::filesystem::path& archive, const std::string& name) {
    int code = 0;
    ZipHandle za(zip_open(archive.c_str(), ZIP_RDONLY, &code), &zip_discard);
    if (!za) throw zip_failure_code("opening", archive, code);
    zip_int64_t index = zip_name_locate(za.get(), name.c_str(), 0);
    if (index < 0) return std::nullopt;
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(za.get(), static_cast<zip_uint64_t>(index), 0),
                                                            &zip_fclose);
    if (!file) throw archive_failure("opening entry", archive, za.get(), name);
    // Read in chunks rather than trusting the size the central directory claims.
    std::string out;
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
        if (n < 0)
            throw InstallerError(fmt::format("Zip error: reading \"{}\" in {}: {}", name, quoted(archive),
                                             zip_error_strerror(zip_file_get_error(file.get()))));
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

} // namespace brenmar::actions
