#include "actions/server_libraries.hpp"

#include "actions/zip.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "net/http.hpp"
#include "net/progress.hpp"
#include "net/status.hpp"
#include "temp_files.hpp"
#include "util/string.hpp"

#include <fmt/format.h>

#include <cctype>
#include <sys/stat.h>

namespace brenmar::actions::server_libraries {

namespace fs = std::filesystem;
using install_record::Record;
using RecordLibrary = install_record::Library;

namespace {

constexpr std::string_view FAILED = "Failed to download libraries: ";

InstallerError failed(const InstallerError& e) { return e.reworded(std::string(FAILED) + e.message); }
InstallerError failed(const std::string& message) { return InstallerError(std::string(FAILED) + message); }

// A regular file of its own at path: a link there is replaced, never taken for the library.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// A staged download, removed unless it was put in place.
struct Staged {
    fs::path path;
    explicit Staged(fs::path p) : path(std::move(p)) {}
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;
    ~Staged() {
        if (!path.empty()) temp_files::discard(path);
    }
    void commit(const fs::path& target) {
        temp_files::commit(path, target);
        path.clear();
    }
};

// The libraries of one installation or plan, from the checksums to the files in place. The
// checksum files of every library and the jars missing from disk are requested together, so they
// share the connections; a jar on disk is then downloaded only when its checksum says so. Both
// run a bounded number at once (a window of checksum requests, the set of downloads), the others
// starting as those end, so memory stays flat in the number of libraries.
class Wave {
  public:
    Wave(const fs::path& loc, const std::vector<Library>& libraries, const Record* previous, bool downloading)
        : loc_(loc), libraries_(libraries), previous_(previous), states_(libraries.size()) {
        if (downloading) downloads_.emplace();
        for (std::size_t i = 0; i < libraries_.size(); ++i) {
            states_[i].size_on_disk = regular_file_size(target(i));
            (states_[i].size_on_disk ? on_disk_ : missing_) += 1;
        }
    }

    // What the progress calls the work: hashing the files there, downloading the others, or both.
    std::optional<std::string> stage_name() const {
        if (on_disk_ == 0 && (missing_ == 0 || !downloads_)) return std::nullopt;
        if (on_disk_ == 0) return "Downloading libraries";
        return missing_ == 0 || !downloads_ ? "Checking libraries" : "Checking and downloading libraries";
    }

    // Asks for every checksum file, and, when downloading, for the jars not on disk with them.
    void start() {
        for (std::size_t i = 0; i < libraries_.size(); ++i) {
            if (!libraries_[i].sha1) states_[i].published = checksums_.start(libraries_[i].url + ".sha1");
            if (!states_[i].size_on_disk) start_download(i);
        }
    }

    // Hashes the libraries on disk and keeps those that match; the others are downloaded (or,
    // for a plan, only listed). Returns the ones kept, in the profile's order; `download`, when
    // given, gets the others, in the same order.
    std::vector<RecordLibrary> check(std::vector<std::string>* download) {
        // Every file is read first, while the checksum files are still on their way.
        for (std::size_t i = 0; i < libraries_.size(); ++i)
            if (states_[i].size_on_disk) hash_on_disk(i);
        std::vector<RecordLibrary> kept;
        for (std::size_t i = 0; i < libraries_.size(); ++i) {
            const bool was_there = states_[i].size_on_disk.has_value();
            if (auto lib = was_there ? keeps(i) : std::nullopt) {
                kept.push_back(std::move(*lib));
                continue;
            }
            if (download) download->push_back(libraries_[i].path);
            if (was_there) start_download(i);
        }
        return kept;
    }

    // Takes the downloads as they finish, checks each and puts it in place; in completion order.
    std::vector<RecordLibrary> collect() {
        std::vector<RecordLibrary> done;
        if (!downloads_) return done;
        while (auto result = downloads_->next()) {
            const std::size_t i = download_index_.at(result->index);
            if (result->error) throw failed(*result->error);
            Staged staged(std::move(result->staged));
            bool verified = true;
            if (!staged.path.empty()) verified = check_staged(i, staged.path, result->sha1);
            if (!staged.path.empty()) {
                try {
                    staged.commit(target(i));
                } catch (const InstallerError& e) {
                    throw failed(e);
                }
            }
            done.push_back(recorded(i, libraries_[i].sha1 ? *libraries_[i].sha1 : result->sha1, verified));
        }
        return done;
    }

  private:
    // Made when needed: a path keeps each of its components apart, and there may be a thousand
    // libraries.
    fs::path target(std::size_t i) const { return loc_ / libraries_[i].path; }

    struct State {
        std::optional<std::uint64_t> size_on_disk;
        std::optional<std::string> sha1_on_disk;
        net::Pending<net::Response> published;
        // The checksum once read: nullopt inside when the repository publishes none.
        std::optional<std::optional<std::string>> checksum;
    };

    // The SHA-1 the library must have: the profile's, else its repository's; nullopt when the
    // repository publishes none.
    const std::optional<std::string>& checksum(std::size_t i) {
        State& s = states_[i];
        if (s.checksum) return *s.checksum;
        if (libraries_[i].sha1) return *(s.checksum = libraries_[i].sha1);
        const std::string url = libraries_[i].url + ".sha1";
        net::Response response;
        try {
            response = s.published.get();
        } catch (const InstallerError& e) {
            throw failed(e);
        }
        std::optional<std::string> sha1;
        if (response.status == 200) {
            sha1 = parse_sha1_file(response.body);
            // A page in place of the checksum is no checksum; the jar is then checked as a zip.
            if (!sha1)
                log::get(log::SERVER).debug("{} holds no SHA-1; {} is checked as a zip only", url, libraries_[i].name);
        } else if (response.status != 404 && response.status != 410) {
            throw failed(net::status_failure(response.status, net::url::host_with_port(url), net::url::redacted(url)));
        }
        return *(s.checksum = std::move(sha1));
    }

    // The library on disk as the record lists it, when it is the one to have.
    std::optional<RecordLibrary> keeps(std::size_t i) {
        const Library& lib = libraries_[i];
        State& s = states_[i];
        if (!s.sha1_on_disk) return std::nullopt;
        const std::string& sha1 = *s.sha1_on_disk;
        const std::optional<std::string>& expected = checksum(i);
        if (expected) {
            if (!install_record::same_sha1(sha1, *expected)) return std::nullopt;
            return RecordLibrary{lib.name, {lib.path, *s.size_on_disk, sha1}, true, lib.url};
        }
        // Without a published checksum, only what this program put there and recorded is kept.
        const RecordLibrary* known = previous_ ? previous_->library_at(lib.path) : nullptr;
        if (!known || known->name != lib.name || known->file.size != *s.size_on_disk || known->file.sha1 != sha1)
            return std::nullopt;
        return RecordLibrary{lib.name, {lib.path, *s.size_on_disk, sha1}, false, lib.url};
    }

    // The SHA-1 of the library's file, unless its size already rules it out or it cannot be read
    // (it is then downloaded again).
    void hash_on_disk(std::size_t i) {
        State& s = states_[i];
        if (libraries_[i].size && *libraries_[i].size != *s.size_on_disk) return;
        try {
            s.sha1_on_disk = net::file_sha1(target(i));
        } catch (const InstallerError& e) {
            if (e.kind != InstallerError::Kind::Failure) throw;
        }
    }

    void start_download(std::size_t i) {
        if (!downloads_) return;
        const Library& lib = libraries_[i];
        net::DownloadOptions options;
        if (lib.sha1 && lib.size)
            options.expected = net::Expected{*lib.size, *lib.sha1};
        else
            options.stage = true;
        download_index_.push_back(i);
        downloads_->add(lib.url, target(i), std::move(options));
    }

    // Checks a staged jar against its checksum, or, without one, that it is a zip archive at
    // least. Returns whether it was verified by a checksum.
    bool check_staged(std::size_t i, const fs::path& staged, const std::string& sha1) {
        const Library& lib = libraries_[i];
        const std::optional<std::string>& expected = checksum(i);
        if (expected) {
            if (!install_record::same_sha1(sha1, *expected))
                throw failed(fmt::format("{} from {} has SHA-1 {}, but its repository publishes {}", lib.name, lib.url,
                                         sha1, *expected));
            return true;
        }
        if (!is_zip_archive(staged))
            throw failed(fmt::format("{} from {} is not a jar (no zip end record), and its repository publishes no "
                                     "checksum to tell",
                                     lib.name, lib.url));
        log::get(log::SERVER)
            .warn("{}: its repository publishes no checksum; it was only checked to be a jar", lib.name);
        return false;
    }

    RecordLibrary recorded(std::size_t i, const std::string& sha1, bool verified) {
        std::error_code ec;
        const fs::path path = target(i);
        auto size = fs::file_size(path, ec);
        if (ec) throw failed(io_error(Io::ReadingStatus, path, ec));
        return RecordLibrary{
            libraries_[i].name, {libraries_[i].path, size, util::ascii_lower(sha1)}, verified, libraries_[i].url};
    }

    const fs::path& loc_;
    const std::vector<Library>& libraries_;
    const Record* previous_;
    std::vector<State> states_;
    net::FetchWindow checksums_;
    // Dropping it on a failure cancels the transfers still running.
    std::optional<net::DownloadSet> downloads_;
    std::vector<std::size_t> download_index_;
    std::size_t on_disk_ = 0, missing_ = 0;
};

} // namespace

std::optional<std::string> parse_sha1_file(std::string_view text) {
    text = util::trim(text);
    std::string_view word = text.substr(0, text.find_first_of(" \t\r\n"));
    if (word.size() != 40 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
        return std::nullopt;
    return util::ascii_lower(std::string(word));
}

void prefetch_checksums(const fs::path& loc, std::string_view family, std::string_view game) {
    const auto record = install_record::read(loc);
    if (!record || record->family != family || record->game != game) return;
    net::FetchWindow checksums;
    for (const RecordLibrary& lib : record->libraries)
        if (!lib.url.empty()) (void)checksums.start(lib.url + ".sha1");
}

Plan plan(const fs::path& loc, const std::vector<Library>& libraries, const Record* previous) {
    Wave wave(loc, libraries, previous, false);
    std::optional<net::progress::Stage> stage;
    if (auto name = wave.stage_name()) stage.emplace(*name);
    wave.start();
    Plan plan;
    for (const RecordLibrary& lib : wave.check(&plan.download))
        plan.reuse.push_back(lib.file.path);
    return plan;
}

std::optional<std::string> joint_stage(const std::optional<std::string>& libraries, const std::string& alongside) {
    if (alongside.empty()) return libraries;
    if (!libraries) return alongside;
    const std::size_t verb = alongside.find(' ');
    // "Downloading libraries and server jar"; "Checking and downloading libraries, checking server.jar".
    if (verb != std::string::npos && libraries->compare(0, verb + 1, alongside, 0, verb + 1) == 0 &&
        libraries->find(" and ") == std::string::npos)
        return *libraries + " and " + alongside.substr(verb + 1);
    std::string rest = alongside;
    rest[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0])));
    return *libraries + ", " + rest;
}

Settled install(const fs::path& loc, const std::vector<Library>& libraries, const Record* previous) {
    std::optional<net::progress::Stage> stage;
    return install(loc, libraries, previous, {}, stage);
}

Settled install(const fs::path& loc, const std::vector<Library>& libraries, const Record* previous,
                const std::string& alongside, std::optional<net::progress::Stage>& stage,
                const std::function<void()>& begun) {
    Wave wave(loc, libraries, previous, true);
    // One stage for the whole wave: the downloads that start at once, the files hashed meanwhile
    // and the work alongside count towards it together.
    if (auto name = joint_stage(wave.stage_name(), alongside)) stage.emplace(*name);
    if (begun) begun();
    wave.start();
    Settled settled;
    settled.libraries = wave.check(nullptr);
    settled.kept = settled.libraries.size();
    for (RecordLibrary& lib : wave.collect())
        settled.libraries.push_back(std::move(lib));
    return settled;
}

} // namespace brenmar::actions::server_libraries
