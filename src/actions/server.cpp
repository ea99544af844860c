#include "actions/server.hpp"

#include "actions/free_space.hpp"
#include "actions/install_record.hpp"
#include "actions/jar_manifest.hpp"
#include "actions/paths.hpp"
#include "actions/server_libraries.hpp"
#include "actions/zip.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "net/cancel.hpp"
#include "net/http.hpp"
#include "net/progress.hpp"
#include "net/url.hpp"
#include "process.hpp"
#include "temp_files.hpp"
#include "text.hpp"
#include "util/maven.hpp"
#include "util/spawn.hpp"
#include "util/string.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <exception>
#include <functional>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace brenmar::actions::server {

namespace fs = std::filesystem;

namespace {

constexpr const char* FABRIC_LAUNCHER_MAIN = "net.fabricmc.loader.launch.server.FabricServerLauncher";
constexpr const char* LOADER_LIBRARY = "net.fabricmc:fabric-loader:";
// How a server folder without the game's server jar gets one.
constexpr std::string_view GET_SERVER_JAR = "install again with --download-minecraft (or tick Download Minecraft "
                                            "Server), or put the game's server jar there as server.jar";

std::optional<std::string> utf8_text(const fs::path& p) {
    const std::string& s = p.native();
    if (!text::is_valid_utf8(s)) return std::nullopt;
    return s;
}

struct LibraryDownload {
    std::string url;
    fs::path target;
};

LibraryDownload library_download(const fs::path& libraries, std::string_view name, std::string_view url) {
    std::string relative = split_artifact(name);
    // The repository URL is taken as given; only the part made from the name is encoded.
    return {std::string(url) + net::relative_path(relative), libraries / relative};
}

void remove_loader_cache(const fs::path& dir) {
    std::error_code ec;
    (void)fs::symlink_status(dir, ec);
    if (ec) return;
    // A symbolic link is removed itself; nothing outside the server folder is touched.
    paths::remove_tree(dir);
}

// The server jar a version lists, with a SHA-1 that can be compared.
net::manifest::VersionDownload listed_server_jar(const net::manifest::MinecraftVersion& version) {
    net::manifest::VersionDownload listed = net::manifest::fetch_side_download(version, true);
    if (listed.sha1.size() != 40 || listed.sha1.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        throw InstallerError(
            fmt::format("The server download of {} lists the SHA-1 \"{}\", which is not 40 hexadecimal digits",
                        version.id, text::printable(listed.sha1)));
    return listed;
}

// The SHA-1 of jar when it is the listed one; a file of another size is not read. A link another
// user planted in a shared folder counts as no file.
// Whether file is a regular file of the listed jar's size, the only kind worth reading.
bool has_listed_size(const fs::path& file, const net::manifest::VersionDownload& listed) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::uint64_t>(st.st_size) == listed.size;
}

std::optional<std::string> listed_sha1_of(const fs::path& jar, const net::manifest::VersionDownload& listed,
                                          bool own_stage = true) {
    fs::path file;
    try {
        file = paths::follow_own_link(jar);
    } catch (const InstallerError&) {
        return std::nullopt;
    }
    if (!has_listed_size(file, listed)) return std::nullopt;
    std::optional<net::progress::Stage> stage;
    if (own_stage) stage.emplace("Checking server.jar");
    std::string sha1 = net::file_sha1(file);
    if (strcasecmp(sha1.c_str(), listed.sha1.c_str()) != 0) return std::nullopt;
    return sha1;
}

// Whether server.jar in location is the version's listed jar, which Java may start; logged.
bool has_listed_server_jar(const net::manifest::MinecraftVersion& version, const fs::path& location) {
    auto& log = log::get(log::SERVER);
    if (auto sha1 = listed_sha1_of(location / "server.jar", listed_server_jar(version))) {
        log.info("server.jar is already the {} server (SHA-1 {})", version.id, *sha1);
        return true;
    }
    log.info("server.jar is not the {} server; installing again", version.id);
    return false;
}

// What an interrupted run leaves of a server.jar download for the next one to continue, beside it;
// a start shorter than this is not worth keeping.
constexpr std::string_view PART_NAME = "server.jar.part";
constexpr std::uint64_t KEEP_PART_FROM = std::uint64_t{4} << 20;

// The start of server.jar that an earlier run left, taken over by this run: the part an
// interrupted run kept, or what a killed run's download had reached, the longer of the two. It is
// kept again if this run is interrupted too, and removed unless a download continues it.
struct PartialJar {
    fs::path path;
    fs::path part; // where it goes when the run is interrupted
    PartialJar() = default;
    explicit PartialJar(const fs::path& jar) : part(jar.parent_path() / PART_NAME) {
        auto stale = temp_files::adopt_stale(jar);
        auto kept = temp_files::adopt_kept(part, jar);
        if (stale && kept) {
            std::error_code ec;
            if (fs::file_size(*stale, ec) > fs::file_size(*kept, ec)) std::swap(stale, kept);
            temp_files::discard(*stale);
            stale.reset();
        }
        path = kept ? *kept : stale.value_or(fs::path());
        if (!path.empty()) temp_files::keep_when_interrupted(path, part, KEEP_PART_FROM);
    }
    PartialJar(const PartialJar&) = delete;
    PartialJar& operator=(const PartialJar&) = delete;
    ~PartialJar() {
        if (!path.empty()) temp_files::discard(path);
    }
};

// Stores the version's listed server jar as server.jar in loc, verified; one already there that is
// the listed jar stays, and a start left by an interrupted or killed run is continued. own_stage:
// as for listed_sha1_of.
void install_server_jar(const std::string& version_id, const net::manifest::VersionDownload& listed,
                        const fs::path& loc, PartialJar& partial, bool own_stage) {
    auto& log = log::get(log::SERVER);
    const fs::path jar = loc / "server.jar";
    if (auto sha1 = listed_sha1_of(jar, listed, own_stage)) {
        log.info("server.jar is already the {} server (SHA-1 {})", version_id, *sha1);
        return;
    }
    check_free_space(jar, listed.size);
    log.info("Downloading server jar");
    std::optional<net::progress::Stage> stage;
    if (own_stage) stage.emplace("Downloading server jar");
    // An interruption keeps what came, as server.jar.part, for the next run.
    net::DownloadOptions options;
    options.expected = net::Expected{listed.size, listed.sha1};
    options.keep_as = loc / PART_NAME;
    options.keep_from = KEEP_PART_FROM;
    if (partial.path.empty()) return net::download_file(listed.url, jar, options);
    try {
        options.resume = std::exchange(partial.path, {});
        net::download_file(listed.url, jar, options);
    } catch (const InstallerError& e) {
        // The start may have been what was wrong: once more, whole.
        if (net::requests_cancelled()) throw;
        log.warn("Continuing the server jar download failed: {}; downloading it whole", e.message);
        options.resume.clear();
        net::download_file(listed.url, jar, options);
    }
}

// Starts program with argv, in cwd, sharing our standard streams, and waits for it.
JavaEnd run_program(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<char*> argv = util::spawn_argv(program, args);
    util::SpawnSetup setup;
    // The server gets a clean signal mask and a default SIGPIPE, whatever threads of ours blocked.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    setup.clean_signals(defaults);
    if (!cwd.empty()) setup.step([&] { return posix_spawn_file_actions_addchdir_np(setup.actions(), cwd.c_str()); });
    if (int rc = setup.error(); rc != 0) throw io_error_errno(Io::Starting, program, rc);

    // Ctrl-C and friends are the server's to handle while it runs, so that it can save the world
    // and stop; we wait for it to end. A signal that comes while it is being started is held for it.
    struct Foreground {
        Foreground() { process::begin_foreground(); }
        ~Foreground() {
            if (!ended) process::end_foreground();
        }
        int end() {
            ended = true;
            return process::end_foreground();
        }
        bool ended = false;
    } foreground;

    pid_t pid = 0;
    if (int rc = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
        rc != 0) {
        // Asked to stop before the server could start: that is the answer, not the failed start.
        if (int signal = foreground.end()) process::interrupt(signal);
        throw io_error_errno(Io::Starting, program, rc);
    }
    process::set_foreground_child(pid);

    // Waited for without reaping first, so that a late signal cannot reach another process that
    // got the same id.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) {
            // Our own child cannot be lost; should it be, the server is left to run on.
            foreground.end();
            throw io_error_errno(Io::WaitingFor, program, errno);
        }
    }
    JavaEnd end;
    end.interrupted = foreground.end() != 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (info.si_code == CLD_EXITED)
        end.status = info.si_status;
    else
        end.signal = info.si_status;
    return end;
}

} // namespace

fs::path download_library(const fs::path& libraries, std::string_view name, std::string_view url) {
    LibraryDownload d = library_download(libraries, name, url);
    net::download_file(d.url, d.target);
    return d.target;
}

namespace {

using install_record::Record;

// What the installation takes from the loader's server profile.
struct ServerProfile {
    std::string manifest_main;
    std::optional<std::string> properties_main; // Fabric: the launch properties' main class
    std::optional<std::string> loader_library;  // the fabric-loader library's name, when listed
    std::vector<server_libraries::Library> libraries;
};

std::optional<std::string> listed_sha1(const nlohmann::ordered_json& lib) {
    auto it = lib.find("sha1");
    if (it == lib.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.size() != 40 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    return util::ascii_lower(text);
}

// One "libraries" element: its name and repository, and what it lists of the jar.
server_libraries::Library profile_library(const nlohmann::ordered_json& lib) {
    auto name = lib.is_object() ? lib.find("name") : lib.end();
    if (!lib.is_object() || name == lib.end() || !name->is_string()) throw InstallerError("Library had no name!");
    auto url = lib.find("url");
    if (url == lib.end() || !url->is_string()) throw InstallerError("Library had no url!");
    const std::string& name_text = name->get_ref<const std::string&>();
    // Relative to the server folder, as the record and the class path name it.
    LibraryDownload d = library_download("libraries", name_text, url->get_ref<const std::string&>());
    server_libraries::Library out{name_text, d.url, d.target.string(), listed_sha1(lib), {}};
    // A size is only used with the SHA-1 it belongs to.
    if (auto size = lib.find("size"); out.sha1 && size != lib.end() && size->is_number_unsigned())
        out.size = size->get<std::uint64_t>();
    return out;
}

// Fetches the server profile and reads its main class and libraries.
ServerProfile read_server_profile(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                                  const net::meta::LoaderVersion& loader, bool installing) {
    auto [profile_id, profile] = net::meta::fetch_launch_json(version, type, loader, true);
    (void)profile_id;
    if (installing) log::get(log::SERVER).info("Installing libraries");
    if (!profile.is_object())
        throw InstallerError("Cannot create server installation due to server endpoint returning wrong type.");

    const bool fabric = type == net::meta::LoaderType::Fabric;
    auto main_it = profile.find(fabric ? "mainClass" : "launcherMainClass");
    if (main_it == profile.end() || !main_it->is_string()) throw InstallerError("Could not find main class entry");
    ServerProfile out;
    if (fabric) {
        out.properties_main = main_it->get<std::string>();
        out.manifest_main = FABRIC_LAUNCHER_MAIN;
    } else {
        out.manifest_main = main_it->get<std::string>();
    }

    auto libs_it = profile.find("libraries");
    if (libs_it == profile.end() || !libs_it->is_array()) throw InstallerError("No libraries were specified");
    for (const auto& lib : *libs_it) {
        out.libraries.push_back(profile_library(lib));
        // The pattern net\.fabricmc:fabric-loader:.* matches wherever its literal head occurs.
        if (out.libraries.back().name.find(LOADER_LIBRARY) != std::string::npos)
            out.loader_library = out.libraries.back().name;
    }
    return out;
}

// The folder made and canonical, the first log line, and the loader caches gone.
fs::path prepare_folder(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                        const net::meta::LoaderVersion& loader, const fs::path& location) {
    const fs::path loc = paths::prepare_location(location);
    log::get(log::SERVER)
        .info("Installing server for {} using {} Loader {} to {}", version.id, net::meta::loader_display_name(type),
              loader.version, utf8_text(loc).value_or("<not representable>"));
    remove_loader_cache(loc / ".fabric");
    remove_loader_cache(loc / ".quilt");
    return loc;
}

// Every library in place, checked; the ones already there that match are kept.
// alongside names the server jar's work that runs in the same stage, if any; the stage is left
// in stage, to last until that work is done.
std::vector<install_record::Library> install_libraries(const fs::path& loc, const ServerProfile& profile,
                                                       const std::optional<Record>& previous,
                                                       const std::string& alongside,
                                                       std::optional<net::progress::Stage>& stage) {
    // The downloads go below it: a link another user planted there in a shared folder is refused.
    (void)paths::follow_own_link(loc / "libraries");
    auto settled = server_libraries::install(loc, profile.libraries, previous ? &*previous : nullptr, alongside, stage);
    auto& log = log::get(log::SERVER);
    if (settled.kept == 0)
        log.info("Downloaded {} libraries!", settled.libraries.size());
    else
        log.info("Downloaded {} libraries! {} were already in place and checked",
                 settled.libraries.size() - settled.kept, settled.kept);
    return std::move(settled.libraries);
}

// The launch jar, with the class path in the order the libraries were settled.
void write_launch(const fs::path& loc, const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                  const ServerProfile& profile, const std::vector<install_record::Library>& libraries) {
    std::string manifest_main = profile.manifest_main;
    if (profile.loader_library)
        manifest_main =
            read_jar_manifest_attribute(loc / "libraries" / split_artifact(*profile.loader_library), "Main-Class");
    std::vector<fs::path> jars;
    for (const auto& lib : libraries)
        jars.push_back(loc / lib.file.path);
    write_launch_jar(loc / launch_jar_name(type), manifest_text(manifest_main, jars, loc, version.id),
                     profile.properties_main);
}

// server.jar settled on a thread of its own while the libraries are: the check of the one there
// and the download start with the libraries instead of after them, and count towards their stage.
// The owner takes the outcome once the libraries are in place; dropped before that (the libraries
// failed), it stops the work by cancelling every request until the thread has ended.
class ServerJarTask {
  public:
    explicit ServerJarTask(std::function<std::optional<install_record::File>()> work)
        : thread_([this, work = std::move(work)] {
              try {
                  result_ = work();
              } catch (...) {
                  error_ = std::current_exception();
              }
              done_ = true;
          }) {}
    // Work that failed before it could start: take() throws its error.
    explicit ServerJarTask(std::exception_ptr error) : error_(std::move(error)) {}
    ServerJarTask(const ServerJarTask&) = delete;
    ServerJarTask& operator=(const ServerJarTask&) = delete;
    ~ServerJarTask() {
        if (!thread_.joinable()) return;
        const bool stop = !done_ && !net::requests_cancelled();
        if (stop) net::cancel_requests();
        thread_.join();
        if (stop) net::allow_requests();
    }
    // Waits for the work to end; its outcome, or its error rethrown.
    std::optional<install_record::File> take() {
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(error_);
        return std::move(result_);
    }

  private:
    std::optional<install_record::File> result_;
    std::exception_ptr error_;
    std::atomic<bool> done_ = false;
    std::thread thread_; // last: it starts once the rest is built
};

// server.jar as asked for, started on its own thread; its outcome is the jar as the record lists
// it when it is the version's listed jar. stage gets the name of the work for the progress, or
// stays empty when there is none.
std::optional<ServerJarTask> start_server_jar(const net::manifest::MinecraftVersion& version, const fs::path& loc,
                                              bool download, PartialJar& partial, std::string& stage) {
    const fs::path jar = loc / "server.jar";
    if (download) {
        net::manifest::VersionDownload listed;
        try {
            listed = listed_server_jar(version);
        } catch (const InstallerError&) {
            // Told after the libraries and the launch jar, which do not need it.
            return std::make_optional<ServerJarTask>(std::current_exception());
        }
        stage = has_listed_size(jar, listed) ? "Checking server.jar" : "Downloading server jar";
        return std::make_optional<ServerJarTask>([id = version.id, listed, loc, &partial] {
            install_server_jar(id, listed, loc, partial, false);
            return std::make_optional(install_record::File{"server.jar", listed.size, util::ascii_lower(listed.sha1)});
        });
    }
    // A server.jar of another version would start the wrong game.
    std::optional<net::manifest::VersionDownload> listed;
    try {
        if (!fs::exists(jar)) return std::nullopt;
        listed = listed_server_jar(version);
    } catch (const InstallerError&) {
        // Only a note: what was asked for is installed.
        return std::nullopt;
    }
    if (has_listed_size(jar, *listed)) stage = "Checking server.jar";
    return std::make_optional<ServerJarTask>([id = version.id, listed = *listed, jar] {
        std::optional<install_record::File> file;
        try {
            if (auto sha1 = listed_sha1_of(jar, listed, false))
                return std::make_optional(install_record::File{"server.jar", listed.size, *sha1});
            log::get(log::SERVER).warn("server.jar is not the {} server: {}", id, GET_SERVER_JAR);
        } catch (const InstallerError& e) {
            // Asked to stop: the installation is failing.
            if (e.kind == InstallerError::Kind::Cancelled) throw;
        }
        return file;
    });
}

Record new_record(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                  const net::meta::LoaderVersion& loader) {
    Record record;
    record.family = net::meta::loader_name(type);
    record.game = version.id;
    record.loader = loader.version;
    record.launch_jar = launch_jar_name(type);
    return record;
}

// The installation is whole: what only the previous record named goes, then the new record is
// written. A run cut short before this leaves the previous record, so the next one removes them.
void finish_install(const fs::path& loc, const std::optional<Record>& previous, const Record& record) {
    if (previous) {
        auto removed = install_record::remove_files(loc, install_record::stale_files(*previous, record));
        if (!removed.empty())
            log::get(log::SERVER)
                .info("Removed {} {} of the previous installation", removed.size(),
                      removed.size() == 1 ? "file" : "files");
    }
    install_record::write(loc, record);
}

} // namespace

void install_path(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                  const net::meta::LoaderVersion& loader, const fs::path& location, bool download_server_jar) {
    // The version details are read for the profile and for the server jar; they are fetched once.
    net::FetchScope run;
    // Before the folder is swept of what killed runs left.
    PartialJar partial = download_server_jar ? PartialJar(location / "server.jar") : PartialJar();
    const fs::path loc = prepare_folder(version, type, loader, location);
    const ServerProfile profile = read_server_profile(version, type, loader, true);
    const std::optional<Record> previous = install_record::read(loc);
    Record record = new_record(version, type, loader);
    // What the game needs of Java stays known as long as the game version does.
    if (previous && previous->game == version.id) record.java_major = previous->java_major;
    std::string jar_stage;
    // Ends after the server jar's work, which counts towards it.
    std::optional<net::progress::Stage> stage;
    std::optional<ServerJarTask> jar = start_server_jar(version, loc, download_server_jar, partial, jar_stage);
    record.libraries = install_libraries(loc, profile, previous, jar_stage, stage);
    write_launch(loc, version, type, profile, record.libraries);
    if (jar) record.server_jar = jar->take();
    stage.reset();
    finish_install(loc, previous, record);
}

InstallPlan plan_install(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                         const net::meta::LoaderVersion& loader, const fs::path& location, bool download_server_jar) {
    net::FetchScope run;
    std::error_code ec;
    // Nothing is made: a folder that is not there yet holds nothing to keep or remove.
    fs::path loc = fs::canonical(location, ec);
    if (ec) loc = fs::absolute(location, ec);
    const ServerProfile profile = read_server_profile(version, type, loader, false);
    const std::optional<Record> previous = install_record::read(loc);
    auto libraries = server_libraries::plan(loc, profile.libraries, previous ? &*previous : nullptr);

    InstallPlan plan;
    plan.download = std::move(libraries.download);
    plan.reuse = std::move(libraries.reuse);
    for (const char* cache : {".fabric", ".quilt"})
        if (fs::symlink_status(loc / cache, ec).type() != fs::file_type::not_found && !ec) plan.remove.push_back(cache);
    if (previous) {
        Record next = new_record(version, type, loader);
        for (const auto& lib : profile.libraries)
            next.libraries.push_back({lib.name, {lib.path, 0, {}}, true});
        for (std::string& path : install_record::stale_files(*previous, next))
            if (fs::symlink_status(loc / path, ec).type() == fs::file_type::regular)
                plan.remove.push_back(std::move(path));
    }
    plan.server_jar = "none";
    if (download_server_jar)
        plan.server_jar = listed_sha1_of(loc / "server.jar", listed_server_jar(version)) ? "reuse" : "download";
    return plan;
}

std::string install(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                    net::meta::LoaderVersion loader, fs::path location, bool download_server_jar) {
    install_path(version, type, loader, location, download_server_jar);
    log_installed(version, type, loader, location);
    std::string folder = text::lossy_utf8(location.string());
    // Quoted for the shell when it holds more than plain path characters.
    if (folder.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") !=
        std::string::npos) {
        std::string quoted = "'";
        for (char c : folder)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        folder = quoted + "'";
    }
    // The game's server stops at its first start until its licence is accepted, a step new server
    // owners do not expect.
    std::string next = "Start it with: cd " + folder + " && java -jar " + launch_jar_name(type) +
                       " nogui (the first start stops to ask you to accept the EULA: set eula=true in eula.txt, "
                       "then start it again)";
    std::error_code ec;
    if (!fs::exists(location / "server.jar", ec))
        next += "; server.jar is not there yet: " + std::string(GET_SERVER_JAR);
    return next;
}

void log_installed(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
                   const net::meta::LoaderVersion& loader, const fs::path& location) {
    log::get(log::SERVER)
        .info("Installed Brenmar Server for Minecraft {} using {} Loader {} to {}", version.id,
              net::meta::loader_display_name(type), loader.version, utf8_text(location).value_or(""));
}

namespace {

// The loader version a launch jar's class path names, for a folder without a record.
std::optional<std::string> loader_in_class_path(const std::string& class_path, net::meta::LoaderType type) {
    const std::string artifact = type == net::meta::LoaderType::Fabric ? "fabric-loader" : "quilt-loader";
    const std::string head = type == net::meta::LoaderType::Fabric ? "libraries/net/fabricmc/fabric-loader/"
                                                                   : "libraries/org/quiltmc/quilt-loader/";
    for (std::size_t start = 0; start < class_path.size();) {
        std::size_t end = class_path.find(' ', start);
        if (end == std::string::npos) end = class_path.size();
        std::string_view entry = std::string_view(class_path).substr(start, end - start);
        start = end + 1;
        if (!entry.starts_with(head)) continue;
        std::string_view rest = entry.substr(head.size());
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        std::string version(rest.substr(0, slash));
        if (rest.substr(slash + 1) == artifact + "-" + version + ".jar") return version;
    }
    return std::nullopt;
}

// Whether every file the record lists is there with its size, and with its SHA-1 when verify.
bool record_files_present(const fs::path& location, const Record& record, bool verify) {
    std::vector<install_record::File> files;
    for (const auto& lib : record.libraries)
        files.push_back(lib.file);
    if (record.server_jar) files.push_back(*record.server_jar);
    std::error_code ec;
    if (!fs::is_regular_file(location / record.launch_jar, ec)) return false;
    for (const auto& file : files) {
        const fs::path path = location / file.path;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) != file.size)
            return false;
        if (verify) {
            try {
                if (!install_record::same_sha1(net::file_sha1(path), file.sha1)) return false;
            } catch (const InstallerError& e) {
                if (e.kind != InstallerError::Kind::Failure) throw;
                return false;
            }
        }
    }
    return true;
}

} // namespace

std::optional<Installed> installed(net::meta::LoaderType type, const fs::path& location) {
    const std::string family = net::meta::loader_name(type);
    if (auto record = install_record::read(location)) {
        if (record->family != family) return std::nullopt;
        return Installed{record->game, record->loader, true};
    }
    fs::path jar = location / launch_jar_name(type);
    std::error_code ec;
    (void)fs::status(jar, ec);
    if (ec) return std::nullopt;
    try {
        Installed found{read_jar_manifest_attribute(jar, "Minecraft-Version"), {}, false};
        found.loader = loader_in_class_path(read_jar_manifest_attribute(jar, "Class-Path"), type).value_or("");
        return found;
    } catch (const InstallerError&) {
        return std::nullopt;
    }
}

bool is_installed(std::string_view game_version_id, net::meta::LoaderType type, std::string_view loader_version,
                  const fs::path& location) {
    auto found = installed(type, location);
    if (!found || found->game != game_version_id) return false;
    if (!loader_version.empty() && found->loader != loader_version) return false;
    std::error_code ec;
    // A launch jar without the game's jar beside it is an install that was cut short, or one
    // made without the game; the server cannot start without it either way.
    if (!fs::exists(location / "server.jar", ec)) return false;
    if (!found->from_record) return true;
    auto record = install_record::read(location);
    return record && record_files_present(location, *record, false);
}

std::optional<std::string> complete_offline_install(std::string_view game_version_id, net::meta::LoaderType type,
                                                    std::optional<std::string_view> loader_version,
                                                    const fs::path& location, bool verify) {
    (void)paths::check_location(location);
    auto record = install_record::read(location);
    if (!record || record->family != net::meta::loader_name(type) || record->game != game_version_id ||
        (loader_version && record->loader != *loader_version) || !record->server_jar)
        return std::nullopt;
    net::progress::Stage stage("Checking the installation");
    if (!record_files_present(location, *record, verify)) return std::nullopt;
    return record->loader;
}

std::string launch_jar_name(net::meta::LoaderType type) {
    return std::string(net::meta::loader_name(type)) + "-server-launch.jar";
}

JavaEnd install_and_run(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                        net::meta::LoaderVersion loader, fs::path location, std::optional<fs::path> java,
                        std::optional<std::vector<std::string>> args, const std::function<void()>& before_start) {
    // What is read there, and where Java starts, follows no link another user planted.
    (void)paths::check_location(location);
    bool installing = false;
    {
        net::FetchScope run;
        installing =
            !is_installed(version.id, type, loader.version, location) || !has_listed_server_jar(version, location);
        if (installing) {
            try {
                install_path(version, type, loader, location, true);
            } catch (InstallerError& e) {
                // Once the folder is being changed, an unreachable server is a failure like any other,
                // not a reason to start what was there before.
                if (e.kind == InstallerError::Kind::Unreachable) e.kind = InstallerError::Kind::Failure;
                throw;
            }
            log_installed(version, type, loader, location);
        } else {
            log::get(log::SERVER)
                .info("Starting the installed server: Minecraft {} with {} Loader {}", version.id,
                      net::meta::loader_display_name(type), loader.version);
        }
    }
    JavaEnd end = run_installed(type, std::move(location), std::move(java), std::move(args), before_start);
    end.installed_first = installing;
    return end;
}

JavaEnd run_installed(net::meta::LoaderType type, fs::path location, std::optional<fs::path> java,
                      std::optional<std::vector<std::string>> args, const std::function<void()>& before_start) {
    (void)paths::check_location(location);
    fs::path jar = location / launch_jar_name(type);
    std::error_code ec;
    std::string program = "java";
    if (java) {
        if (auto text = utf8_text(*java)) {
            program = *text;
            // The child changes folder before it executes, so a relative path such as
            // ./jdk/bin/java is made absolute against our own working directory first.
            if (program.find('/') != std::string::npos && java->is_relative())
                program = fs::absolute(*java, ec).string();
        }
    }

    fs::path canonical_jar = fs::canonical(jar, ec);
    if (ec) throw io_error(Io::Resolving, jar, ec);
    if (before_start) before_start();

    std::vector<std::string> argv;
    if (args) argv = *args;
    argv.push_back("-jar");
    argv.push_back(canonical_jar.string());
    argv.push_back("nogui");
    return run_program(program, argv, location);
}

} // namespace brenmar::actions::server
