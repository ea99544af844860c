/*
 * Writes archives through libzip and runs command line tools for the tests. zip_bytes goes through
 * write_zip and a temporary folder, and failures in libzip are thrown as runtime_error.
 */
#include "actions/server_fixture.hpp"

#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <zip.h>

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace brenmar::test {

void write_zip(const std::filesystem::path& path, const ZipEntries& entries) {
    int err = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!zip) throw std::runtime_error("zip_open failed for " + path.string());
    for (const auto& [name, bytes] : entries) {
        zip_int64_t rc;
        if (!name.empty() && name.back() == '/') {
            // libzip appends the "/" of a folder name itself.
            rc = zip_dir_add(zip, name.substr(0, name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The bytes are not copied: libzip reads them when zip_close writes the archive, so
            // entries must live until then.
            zip_source_t* src = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
            rc = src ? zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
            // An added source belongs to the archive; one that was refused is still ours to free.
            if (rc < 0 && src) zip_source_free(src);
        }
        if (rc < 0) {
            // The message belongs to the archive, so it is copied before the discard.
            std::string msg = zip_strerror(zip);
            zip_discard(zip);
            throw std::runtime_error("zip add failed: " + msg);
        }
    }
    if (zip_close(zip) != 0) {
        std::string msg = zip_strerror(zip);
        // A failed zip_close leaves the archive open.
        zip_discard(zip);
        throw std::runtime_error("zip_close failed: " + msg);
    }
}

std::string zip_bytes(const ZipEntries& entries) {
    TempDir dir;
    auto path = dir.path() / "archive.zip";
    write_zip(path, entries);
    return read_file(path);
}

std::pair<int, std::string> run_tool(const std::string& program, const std::vector<std::string>& args,
                                     const std::filesystem::path& cwd) {
    // A name with a "/" is used as given, and so is one the search does not find.
    std::filesystem::path resolved = program;
    if (program.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        std::size_t start = 0;
        // The "<=" lets an empty last entry count: "/bin:" tries "/bin", then "", which means the
        // current folder.
        while (start <= dirs.size()) {
            std::size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / program;
            if (access(candidate.c_str(), X_OK) == 0) {
                resolved = candidate;
                break;
            }
            start = end + 1;
        }
    }
    ProcessOptions options;
    options.program = resolved;
    options.args = args;
    options.cwd = cwd;
    ProcessResult r = run_process(options);
    return {r.status, r.out + r.err};
}

} // namespace brenmar::test
