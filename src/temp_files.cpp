#include "temp_files.hpp"

#include "errors.hpp"
#include "util/immortal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <string>

namespace brenmar::temp_files {

namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::string> paths;
    bool holding = false;
};

Registry& registry() { return util::immortal<Registry>(); }

// Long names are cut so that the temporary name still fits where the target's name fits.
std::string head(std::string_view target_name) { return "." + std::string(target_name.substr(0, 200)); }

fs::path folder_of(const fs::path& target) { return target.has_parent_path() ? target.parent_path() : fs::path("."); }

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

} // namespace

bool is_stale(std::string_view name, std::string_view target_name) {
    std::string prefix = head(target_name);
    if (!name.starts_with(prefix)) return false;
    name.remove_prefix(prefix.size());
    // ".part-" is the name earlier versions gave to downloads in progress.
    if (name.starts_with(".tmp-")) name.remove_prefix(5);
    else if (name.starts_with(".part-")) name.remove_prefix(6);
    else return false;
    long pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec != std::errc() || end == name.data() || end == name.data() + name.size() || *end != '-') return false;
    if (pid <= 0 || pid == ::getpid()) return false;
    return process_gone(static_cast<pid_t>(pid));
}

void remove_stale(const fs::path& target) noexcept {
    try {
        std::string target_name = target.filename().string();
        if (target_name.empty()) return;
        fs::path folder = folder_of(target);
        int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirfd < 0) return;
        DIR* dir = ::fdopendir(dirfd);
        if (!dir) {
            ::close(dirfd);
            return;
        }
        while (dirent* entry = ::readdir(dir)) {
            if (!is_stale(entry->d_name, target_name)) continue;
            struct stat st {};
            if (::fstatat(dirfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                ::unlinkat(dirfd, entry->d_name, 0);
        }
        ::closedir(dir);
    } catch (...) {
        // Left for a later run; nothing of this run depends on it.
    }
}

Temp create_beside(const fs::path& target, mode_t mode) {
    static std::atomic<unsigned> counter{0};
    remove_stale(target);
    std::string base =
        (folder_of(target) / (head(target.filename().string()) + ".tmp-" + std::to_string(::getpid()) + "-")).string();
    auto& r = registry();
    std::string name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = base + std::to_string(counter.fetch_add(1));
        std::lock_guard lock(r.mutex);
        if (r.holding) throw InstallerError("Interrupted");
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            try {
                r.paths.insert(name);
            } catch (...) {
                ::close(fd);
                ::unlink(name.c_str());
                throw;
            }
            return Temp{fd, name};
        }
        if (errno != EEXIST) break;
    }
    throw io_error_errno("creating", name, errno);
}

void commit(const fs::path& temp, const fs::path& target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.holding) throw InstallerError("Interrupted");
    if (::rename(temp.c_str(), target.c_str()) != 0) throw io_error_errno("replacing", target, errno);
    r.paths.erase(temp.native());
}

void discard(const fs::path& temp) noexcept {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    ::unlink(temp.c_str());
    r.paths.erase(temp.native());
}

void remove_all_and_hold() noexcept {
    auto& r = registry();
    r.mutex.lock(); // never released: the process ends next
    r.holding = true;
    for (const std::string& path : r.paths) ::unlink(path.c_str());
    r.paths.clear();
}

} // namespace brenmar::temp_files
