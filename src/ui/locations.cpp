#include "ui/locations.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace brenmar::ui {

namespace {

namespace fs = std::filesystem;

bool valid_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t cp;
        if (c < 0x80) len = 1, cp = c;
        else if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

std::string text_form(const fs::path& p) {
    const std::string& s = p.native();
    return valid_utf8(s) ? s : std::string("/");
}

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
        *result->pw_dir)
        return fs::path(result->pw_dir);
    return std::nullopt;
}

std::optional<fs::path> working_dir() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec || cwd.empty()) return std::nullopt;
    return cwd;
}

// Joins like the platform's path join, without doubling a trailing separator.
fs::path join(const fs::path& base, const char* component) {
    return base / component;
}

fs::path current_base() {
    if (auto cwd = working_dir()) return *cwd;
    if (auto home = home_dir()) return *home;
    return fs::path("/");
}

} // namespace

std::string dot_minecraft_location() {
    if (auto home = home_dir()) return text_form(join(*home, ".minecraft"));
    if (auto cwd = working_dir()) return text_form(*cwd);
    return "/";
}

std::string current_location() { return text_form(current_base()); }

std::string server_location() { return text_form(join(current_base(), "server")); }

} // namespace brenmar::ui
