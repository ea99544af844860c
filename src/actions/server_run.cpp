#include "actions/server_run.hpp"

#include "actions/install_record.hpp"
#include "actions/jar_manifest.hpp"
#include "actions/paths.hpp"
#include "actions/server.hpp"
#include "actions/server_jar.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "net/http.hpp"
#include "net/progress.hpp"
#include "process.hpp"
#include "util/spawn.hpp"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brenmar::actions::server {

namespace fs = std::filesystem;

namespace {

using install_record::Record;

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
