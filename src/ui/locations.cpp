/*
 * Works out default folders from HOME, the password database and the working directory; each
 * helper reports a source it lacks as nullopt, so the public functions fall through in their own
 * order.
 */
#include "ui/locations.hpp"

#include "text.hpp"
#include "util/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace brenmar::ui {

namespace {

namespace fs = std::filesystem;

std::string text_form(const fs::path& p) {
    const std::string& s = p.native();
    return text::is_valid_utf8(s) ? s : std::string();
}

std::optional<fs::path> home_dir() {
    if (auto home = util::env("HOME")) return fs::path(*home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and leaves result null, so both are
    // tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        *result->pw_dir)
        return fs::path(result->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> working_dir() {
    // With an error code, a working directory that was deleted gives nullopt instead of an
    // exception.
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec || cwd.empty()) return std::nullopt;
    return cwd;
}

fs::path current_base() {
    if (auto cwd = working_dir()) return *cwd;
    if (auto home = home_dir()) return *home;
    return fs::path("/");
}

} // namespace

std::string dot_minecraft_location() {
    if (auto home = home_dir()) return text_form(*home / ".minecraft");
    if (auto cwd = working_dir()) return text_form(*cwd);
    return "/";
}

std::string current_location() { return text_form(current_base()); }

std::string server_location() { return text_form(current_base() / "server"); }

} // namespace brenmar::ui
