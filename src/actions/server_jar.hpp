#pragma once

// The game's server jar for a server folder, checked and downloaded on a thread of its own beside the
// libraries, and the folder's path as log text; shared by the installation and the run.

#include "actions/install_record.hpp"
#include "net/cancel.hpp"
#include "net/manifest.hpp"
#include "temp_files.hpp"
#include "text.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace brenmar::actions::server {

// How a server folder without the game's server jar gets one.
constexpr std::string_view GET_SERVER_JAR = "install again with --download-minecraft (or tick Download Minecraft "
                                            "Server), or put the game's server jar there as server.jar";

// The path as text for the log, when it is valid UTF-8.
inline std::optional<std::string> utf8_text(const std::filesystem::path& p) {
    const std::string& s = p.native();
    if (!text::is_valid_utf8(s)) return std::nullopt;
    return s;
}

// The server jar a version lists, with a SHA-1 that can be compared.
net::manifest::VersionDownload listed_server_jar(const net::manifest::MinecraftVersion& version);

// The SHA-1 of jar when it is the listed one; a file of another size is not read. A link another
// user planted in a shared folder counts as no file.
std::optional<std::string> listed_sha1_of(const std::filesystem::path& jar,
                                          const net::manifest::VersionDownload& listed, bool own_stage = true);

// Whether server.jar in location is the version's listed jar, which Java may start; logged.
bool has_listed_server_jar(const net::manifest::MinecraftVersion& version, const std::filesystem::path& location);

// What an interrupted run leaves of a server.jar download for the next one to continue, beside it;
// a start shorter than this is not worth keeping.
constexpr std::string_view PART_NAME = "server.jar.part";
constexpr std::uint64_t KEEP_PART_FROM = std::uint64_t{4} << 20;

// The start of server.jar that an earlier run left, taken over by this run: the part an
// interrupted run kept, or what a killed run's download had reached, the longer of the two. It is
// kept again if this run is interrupted too, and removed unless a download continues it.
struct PartialJar {
    std::filesystem::path path;
    std::filesystem::path part; // where it goes when the run is interrupted
    PartialJar() = default;
    explicit PartialJar(const std::filesystem::path& jar) : part(jar.parent_path() / PART_NAME) {
        auto stale = temp_files::adopt_stale(jar);
        auto kept = temp_files::adopt_kept(part, jar);
        if (stale && kept) {
            std::error_code ec;
            if (std::filesystem::file_size(*stale, ec) > std::filesystem::file_size(*kept, ec)) std::swap(stale, kept);
            temp_files::discard(*stale);
            stale.reset();
        }
        path = kept ? *kept : stale.value_or(std::filesystem::path());
        if (!path.empty()) temp_files::keep_when_interrupted(path, part, KEEP_PART_FROM);
    }
    PartialJar(const PartialJar&) = delete;
    PartialJar& operator=(const PartialJar&) = delete;
    ~PartialJar() {
        if (!path.empty()) temp_files::discard(path);
    }
};

// server.jar settled on a thread of its own while the libraries are: the check of the one there
// and the download start with the libraries instead of after them, and count towards their stage.
// The thread waits for begin(), which the owner calls once that stage has begun (a download that
// started before would be missing from the stage's files and size). The owner takes the outcome
// once the libraries are in place; dropped before that (the libraries failed), it stops the work
// by cancelling every request until the thread has ended, and work never begun does not begin.
class ServerJarTask {
  public:
    explicit ServerJarTask(std::function<std::optional<install_record::File>()> work)
        : thread_([this, go = go_.get_future(), work = std::move(work)]() mutable {
              if (go.get()) {
                  try {
                      result_ = work();
                  } catch (...) {
                      error_ = std::current_exception();
                  }
              }
              done_ = true;
          }) {}
    // Work that failed before it could start: take() throws its error.
    explicit ServerJarTask(std::exception_ptr error) : error_(std::move(error)), begun_(true) {}
    ServerJarTask(const ServerJarTask&) = delete;
    ServerJarTask& operator=(const ServerJarTask&) = delete;
    ~ServerJarTask() {
        if (!thread_.joinable()) return;
        if (!begun_) {
            begun_ = true;
            go_.set_value(false);
            thread_.join();
            return;
        }
        const bool stop = !done_ && !net::requests_cancelled();
        if (stop) net::cancel_requests();
        thread_.join();
        if (stop) net::allow_requests();
    }
    // Lets the work start; once is enough.
    void begin() {
        if (std::exchange(begun_, true)) return;
        go_.set_value(true);
    }
    // Waits for the work to end (beginning it if it has not begun); its outcome, or its error
    // rethrown.
    std::optional<install_record::File> take() {
        begin();
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(error_);
        return std::move(result_);
    }

  private:
    std::optional<install_record::File> result_;
    std::exception_ptr error_;
    std::atomic<bool> done_ = false;
    std::promise<bool> go_; // true: do the work; false: the installation ended first
    bool begun_ = false;    // the owner's thread only
    std::thread thread_;    // last: it starts once the rest is built
};

// server.jar as asked for, started on its own thread; its outcome is the jar as the record lists
// it when it is the version's listed jar. stage gets the name of the work for the progress, or
// stays empty when there is none.
std::optional<ServerJarTask> start_server_jar(const net::manifest::MinecraftVersion& version,
                                              const std::filesystem::path& loc, bool download, PartialJar& partial,
                                              std::string& stage);

} // namespace brenmar::actions::server
