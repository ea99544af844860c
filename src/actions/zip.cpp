/*
 * Builds a zip archive in memory with libzip and puts it in place in one step, and reads single
 * entries back from archives on disk. The constructor opens the archive over a memory source and
 * keeps a second reference to it, the add calls register entries, and finish() closes the archive
 * into that memory, copies the bytes out and hands them to paths::write_atomic. Once closed, the
 * null handle makes further adds or a second finish() throw. The readers share no state with the
 * writer and open the archive anew on each call.
 */
#include "actions/zip.hpp"

#include "actions/paths.hpp"
#include "errors.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fmt/format.h>

namespace brenmar::actions {

namespace {

std::string quoted(const std::filesystem::path& p) { return "\"" + p.string() + "\""; }

InstallerError zip_failure(Io operation, const std::filesystem::path& path, zip_error_t* error) {
    return InstallerError(
        fmt::format("Zip error: {} {}: {}", io_words(operation), quoted(path), zip_error_strerror(error)));
}

// For calls such as zip_open that report a bare code. The message is built before zip_error_fini,
// because the text from zip_error_strerror belongs to the error object.
InstallerError zip_failure_code(Io operation, const std::filesystem::path& path, int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    InstallerError e = zip_failure(operation, path, &error);
    zip_error_fini(&error);
    return e;
}

// Takes the reason from the archive's own error state, so call it while za is still open and
// before another libzip call on it can replace that state.
InstallerError archive_failure(Io operation, const std::filesystem::path& path, zip_t* za, const std::string& entry) {
    return InstallerError(fmt::format("Zip error: {} \"{}\" in {}: {}", io_words(operation), entry, quoted(path),
                                      zip_error_strerror(zip_get_error(za))));
}

using ZipHandle = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using SourceHandle = std::unique_ptr<zip_source_t, decltype(&zip_source_free)>;

// Unix file type and permission bits in the high half; folders also carry the MS-DOS folder bit.
constexpr zip_uint32_t FILE_ATTRIBUTES = (S_IFREG | 0644u) << 16;
// Worked out: S_IFDIR | 0755 is 0x41ED, which gives 0x41ED0010 with the folder bit; S_IFREG | 0644
// is 0x81A4, which gives 0x81A40000 for files.
constexpr zip_uint32_t DIR_ATTRIBUTES = ((S_IFDIR | 0755u) << 16) | 0x10u;

// The finished archive held by a memory source.
std::string read_source(zip_source_t* source, const std::filesystem::path& path) {
    auto failure = [&](Io operation) { return zip_failure(operation, path, zip_source_error(source)); };
    if (zip_source_open(source) != 0) throw failure(Io::ReadingBack);
    std::string bytes;
    char buf[65536];
    for (;;) {
        // A source of 150000 bytes comes back as at most 65536 a call, for instance 65536, 65536
        // and 18928, and then 0 for the end.
        zip_int64_t n = zip_source_read(source, buf, sizeof buf);
        if (n < 0) {
            // Built before the close, so that the message tells of the failed read and not of the
            // state after closing.
            InstallerError e = failure(Io::ReadingBack);
            zip_source_close(source);
            throw e;
        }
        if (n == 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    zip_source_close(source);
    return bytes;
}

} // namespace

struct ZipWriter::Impl {
    std::filesystem::path path;
    // Our own reference to the memory the archive is built in; zip_close writes into it.
    SourceHandle memory{nullptr, &zip_source_free};
    // Declared after memory so that it is discarded first: it holds a reference to it too.
    ZipHandle za{nullptr, &zip_discard};
    // Cleared by the first entry added; finish() then knows whether libzip has written any bytes
    // to read back.
    bool empty = true;
};

ZipWriter::ZipWriter(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    impl_->path = path;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!memory) {
        InstallerError e = zip_failure(Io::Creating, path, &error);
        zip_error_fini(&error);
        throw e;
    }
    // Takes over the reference to memory only on success, so the failure branch has to free it.
    // ZIP_TRUNCATE starts from an archive without entries.
    zip_t* za = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!za) {
        zip_source_free(memory);
        InstallerError e = zip_failure(Io::Creating, path, &error);
        zip_error_fini(&error);
        throw e;
    }
    zip_error_fini(&error);
    // The archive now owns one reference; this one keeps the bytes readable after zip_close.
    zip_source_keep(memory);
    impl_->memory.reset(memory);
    impl_->za.reset(za);
}

// Defined here because Impl is incomplete in the header, and unique_ptr needs the whole type to
// delete it.
ZipWriter::~ZipWriter() = default;

// Ownership moves in steps: the copy is ours until zip_source_buffer succeeds, the source is ours
// until zip_file_add succeeds, and from then on the archive owns both. Each failure branch frees
// just what is still ours.
void ZipWriter::add_file(const std::string& name, std::string_view bytes) {
    zip_t* za = impl_->za.get();
    if (!za) throw InstallerError(fmt::format("Zip error: archive {} is already closed", quoted(impl_->path)));
    // libzip reads the data only when the archive is closed; it owns and frees this copy.
    void* copy = nullptr;
    // An empty file keeps copy null, which libzip accepts together with a length of 0.
    if (!bytes.empty()) {
        copy = std::malloc(bytes.size());
        if (!copy) throw InstallerError(fmt::format("Zip error: out of memory for \"{}\"", name));
        std::memcpy(copy, bytes.data(), bytes.size());
    }
    // The last argument makes libzip release the data with free(), so the copy has to come from
    // malloc and not from new.
    zip_source_t* source = zip_source_buffer(za, copy, bytes.size(), 1);
    if (!source) {
        std::free(copy);
        throw archive_failure(Io::Adding, impl_->path, za, name);
    }
    // Without ZIP_FL_OVERWRITE a name that is already in the archive makes this fail, so adding a
    // duplicate throws.
    zip_int64_t index = zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw archive_failure(Io::Adding, impl_->path, za, name);
    }
    // Set as soon as the entry exists, before the settings below can throw.
    impl_->empty = false;
    auto idx = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(za, idx, std::time(nullptr), 0) != 0 ||
        zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, FILE_ATTRIBUTES) != 0)
        throw archive_failure(Io::Adding, impl_->path, za, name);
}

void ZipWriter::add_dir(const std::string& name) {
    zip_t* za = impl_->za.get();
    if (!za) throw InstallerError(fmt::format("Zip error: archive {} is already closed", quoted(impl_->path)));
    // libzip appends the "/" that marks a folder entry.
    zip_int64_t index = zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) throw archive_failure(Io::AddingFolder, impl_->path, za, name);
    impl_->empty = false;
    auto idx = static_cast<zip_uint64_t>(index);
    if (zip_file_set_mtime(za, idx, std::time(nullptr), 0) != 0 ||
        zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, DIR_ATTRIBUTES) != 0)
        throw archive_failure(Io::AddingFolder, impl_->path, za, name);
}

// The order matters: closing fills the memory source, so the bytes can be read back only after
// zip_close, and only while impl_->memory still holds its reference.
void ZipWriter::finish() {
    zip_t* za = impl_->za.get();
    if (!za) throw InstallerError(fmt::format("Zip error: archive {} is already closed", quoted(impl_->path)));
    if (zip_close(za) != 0) {
        // The handle stays open after a failed close; the unique_ptr discards it.
        throw zip_failure(Io::Writing, impl_->path, zip_get_error(za));
    }
    // A successful zip_close has already freed the archive, so the pointer is released rather than
    // reset, which would discard it a second time.
    impl_->za.release();

    std::string bytes;
    if (impl_->empty) {
        // libzip writes nothing at all for an archive without entries; an empty archive is its
        // end-of-central-directory record alone.
        bytes.assign("PK\x05\x06", 4);
        // 4 signature bytes and 18 zeros make 22, the length of that record without a comment; the
        // zeros stand for no entries, no size and no offset.
        bytes.append(18, '\0');
    } else {
        bytes = read_source(impl_->memory.get(), impl_->path);
    }
    // The bytes are copied out by now, so libzip's buffer need not stay in memory during the
    // write.
    impl_->memory.reset();
    try {
        paths::write_atomic(impl_->path, bytes);
    } catch (const InstallerError& e) {
        // Rewording keeps the kind, cause and hint, so a front end can still tell why the write
        // failed.
        throw e.reworded(fmt::format("Zip error: writing {}: {}", quoted(impl_->path), e.message));
    }
}

std::optional<ZipEntryHead> read_zip_entry_head(const std::filesystem::path& archive, const std::string& name,
                                                std::size_t limit,
                                                const std::function<bool(std::string_view)>& enough) {
    int code = 0;
    ZipHandle za(zip_open(archive.c_str(), ZIP_RDONLY, &code), &zip_discard);
    if (!za) throw zip_failure_code(Io::Opening, archive, code);
    // Flags of 0 ask for an exact, case-sensitive match of the full entry name.
    zip_int64_t index = zip_name_locate(za.get(), name.c_str(), 0);
    if (index < 0) return std::nullopt;
    // Declared after za so that the entry is closed before its archive is discarded.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
        zip_fopen_index(za.get(), static_cast<zip_uint64_t>(index), 0), &zip_fclose);
    if (!file) throw archive_failure(Io::OpeningEntry, archive, za.get(), name);
    auto read = [&](char* buf, std::size_t size) {
        zip_int64_t n = zip_fread(file.get(), buf, size);
        if (n < 0)
            throw InstallerError(fmt::format("Zip error: reading \"{}\" in {}: {}", name, quoted(archive),
                                             zip_error_strerror(zip_file_get_error(file.get()))));
        return static_cast<std::size_t>(n);
    };
    // Read in pieces rather than trusting the size the central directory claims.
    ZipEntryHead head;
    char buf[65536];
    for (;;) {
        // With a limit of 100, an entry of 100 bytes makes the probe read 0 and whole becomes
        // true; one of 101 bytes makes it read 1, whole stays false and the probed byte is
        // dropped. A limit of 0 only tests whether the entry is empty.
        if (head.bytes.size() >= limit) {
            // Whole only if nothing follows.
            char probe;
            head.whole = read(&probe, 1) == 0;
            return head;
        }
        // The min keeps head.bytes from passing the limit: at 100000, a full first piece of 65536
        // leaves at most 34464 for the next.
        std::size_t n = read(buf, std::min(sizeof buf, limit - head.bytes.size()));
        if (n == 0) {
            head.whole = true;
            return head;
        }
        head.bytes.append(buf, n);
        // enough sees everything read so far, not just the new piece. Stopping here leaves whole
        // false even if this piece was the last, since the end has not been seen.
        if (enough && enough(head.bytes)) return head;
    }
}

std::optional<std::string> read_zip_entry(const std::filesystem::path& archive, const std::string& name) {
    // The longest length a string can have serves as no limit, so the loop ends at the end of the
    // entry.
    auto head = read_zip_entry_head(archive, name, std::string().max_size());
    if (!head) return std::nullopt;
    return std::move(head->bytes);
}

} // namespace brenmar::actions

namespace brenmar::actions {

// A missing or unreadable file gives false like one that is no zip archive; the code from libzip
// is dropped.
bool is_zip_archive(const std::filesystem::path& archive) noexcept {
    int code = 0;
    // libzip finds the end record and reads the central directory it points to.
    ZipHandle za(zip_open(archive.c_str(), ZIP_RDONLY, &code), &zip_discard);
    return za != nullptr;
}

} // namespace brenmar::actions
