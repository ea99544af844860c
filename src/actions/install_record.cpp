#include "actions/install_record.hpp"

#include "actions/paths.hpp"
#include "errors.hpp"
#include "util/fd.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenmar::actions::install_record {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Larger than any record this program writes by far; a bigger file is not read.
constexpr std::uintmax_t MAX_RECORD_BYTES = std::uintmax_t{4} << 20;

bool is_sha1(std::string_view s) {
    return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A path a record may name: inside the folder, below libraries/ for a library.
bool is_library_path(std::string_view path) { return path.starts_with("libraries/") && paths::is_safe_relative(path); }

bool is_launch_jar_name(std::string_view name) {
    return paths::is_safe_component(name) && name.ends_with("-server-launch.jar") &&
           name.size() > std::string_view("-server-launch.jar").size();
}

Json file_json(const File& file) { return Json{{"path", file.path}, {"size", file.size}, {"sha1", file.sha1}}; }

// The members of a file entry, when they are all there and sound.
std::optional<File> file_of(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto path = entry.find("path"), size = entry.find("size"), sha1 = entry.find("sha1");
    if (path == entry.end() || !path->is_string() || size == entry.end() || !size->is_number_unsigned() ||
        sha1 == entry.end() || !sha1->is_string() || !is_sha1(sha1->get_ref<const std::string&>()))
        return std::nullopt;
    return File{path->get<std::string>(), size->get<std::uint64_t>(), sha1->get<std::string>()};
}

std::optional<std::string> text_member(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<Record> record_of(const Json& root) {
    if (!root.is_object()) return std::nullopt;
    auto format = root.find("format");
    if (format == root.end() || !format->is_number_integer() || format->get<long long>() != FORMAT) return std::nullopt;
    Record r;
    auto family = text_member(root, "family"), game = text_member(root, "game"), loader = text_member(root, "loader"),
         launch = text_member(root, "launch_jar");
    if (!family || (*family != "fabric" && *family != "quilt") || !game || !loader || !launch ||
        !is_launch_jar_name(*launch))
        return std::nullopt;
    r.family = *family;
    r.game = *game;
    r.loader = *loader;
    r.launch_jar = *launch;
    auto libraries = root.find("libraries");
    if (libraries == root.end() || !libraries->is_array()) return std::nullopt;
    for (const Json& entry : *libraries) {
        auto file = file_of(entry);
        auto name = file ? text_member(entry, "name") : std::nullopt;
        auto verified = entry.find("verified");
        if (!name || !is_library_path(file->path) || verified == entry.end() || !verified->is_boolean())
            return std::nullopt;
        // Only a hint for an early request: a URL of another kind is left out, not an error.
        std::string url = text_member(entry, "url").value_or("");
        if (!url.starts_with("https://") && !url.starts_with("http://")) url.clear();
        r.libraries.push_back(Library{*name, std::move(*file), verified->get<bool>(), std::move(url)});
    }
    if (auto server = root.find("server_jar"); server != root.end() && !server->is_null()) {
        auto file = file_of(*server);
        if (!file || file->path != "server.jar") return std::nullopt;
        r.server_jar = std::move(*file);
    }
    // Only a note: one that cannot be read is as good as none.
    if (auto java = root.find("java_major"); java != root.end() && java->is_number_integer()) {
        auto major = java->get<long long>();
        if (major > 0 && major < 100000) r.java_major = static_cast<int>(major);
    }
    return r;
}

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parts.push_back(path.substr(start, slash - start));
    parts.push_back(path.substr(start));
    return parts;
}

// The folder dir inside the open folder parent, entered without following a link. -1 with errno
// set when it cannot be.
int open_folder_at(int parent, const std::string& dir) {
    return ::openat(parent, dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes path's file, then its folders that this left empty, deepest first. True when the file
// was there and is gone.
bool remove_one(const fs::path& folder, const std::string& path) {
    std::vector<std::string> parts = components(path);
    std::vector<util::Fd> dirs;
    dirs.emplace_back(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirs.back().valid()) throw io_error_errno(Io::OpeningFolder, folder, errno);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        util::Fd next(open_folder_at(dirs.back().get(), parts[i]));
        // A folder that is gone, or that is a link now, holds nothing of ours.
        if (!next.valid()) return false;
        dirs.push_back(std::move(next));
    }
    struct stat st {};
    if (::fstatat(dirs.back().get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return false;
    if (::unlinkat(dirs.back().get(), parts.back().c_str(), 0) != 0 && errno != ENOENT)
        throw io_error_errno(Io::Removing, folder / path, errno);
    // Up from the file's own folder; the first one that still holds anything ends it.
    for (std::size_t i = parts.size() - 1; i-- > 0;) {
        dirs.pop_back();
        if (::unlinkat(dirs.back().get(), parts[i].c_str(), AT_REMOVEDIR) != 0) break;
    }
    return true;
}

} // namespace

bool same_sha1(std::string_view a, std::string_view b) {
    return a.size() == 40 && b.size() == 40 &&
           a.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos &&
           strncasecmp(a.data(), b.data(), 40) == 0;
}

const Library* Record::library_at(std::string_view path) const {
    for (const Library& lib : libraries)
        if (lib.file.path == path) return &lib;
    return nullptr;
}

std::string to_json(const Record& record) {
    Json libraries = Json::array();
    for (const Library& lib : record.libraries) {
        Json entry = {{"name", lib.name}};
        entry.update(file_json(lib.file));
        entry["verified"] = lib.verified;
        if (!lib.url.empty()) entry["url"] = lib.url;
        libraries.push_back(std::move(entry));
    }
    Json root = {{"format", FORMAT},
                 {"family", record.family},
                 {"game", record.game},
                 {"loader", record.loader},
                 {"launch_jar", record.launch_jar},
                 {"libraries", std::move(libraries)},
                 {"server_jar", record.server_jar ? file_json(*record.server_jar) : Json(nullptr)}};
    if (record.java_major) root["java_major"] = *record.java_major;
    // Names from the loader's metadata are not necessarily UTF-8; they are kept, replaced.
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Record> parse(std::string_view text) noexcept {
    try {
        return record_of(Json::parse(text));
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<Record> read(const fs::path& folder) noexcept {
    try {
        const fs::path file = folder / FILE_NAME;
        std::error_code ec;
        auto status = fs::symlink_status(file, ec);
        // A link could make another file speak for this folder.
        if (ec || !fs::is_regular_file(status) || fs::file_size(file, ec) > MAX_RECORD_BYTES || ec) return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        if (!in && !in.eof()) return std::nullopt;
        return parse(text.str());
    } catch (...) {
        return std::nullopt;
    }
}

void write(const fs::path& folder, const Record& record) { paths::write_atomic(folder / FILE_NAME, to_json(record)); }

std::vector<std::string> stale_files(const Record& previous, const Record& next) {
    std::vector<std::string> stale;
    auto kept = [&](const std::string& path) { return next.library_at(path) != nullptr || path == next.launch_jar; };
    for (const Library& lib : previous.libraries)
        if (!kept(lib.file.path)) stale.push_back(lib.file.path);
    if (!kept(previous.launch_jar)) stale.push_back(previous.launch_jar);
    return stale;
}

std::vector<std::string> remove_files(const fs::path& folder, const std::vector<std::string>& files) {
    std::vector<std::string> removed;
    for (const std::string& path : files) {
        // Only what a record may name; a record is read defensively, but a caller may build one.
        if (!is_library_path(path) && !is_launch_jar_name(path)) continue;
        if (remove_one(folder, path)) removed.push_back(path);
    }
    return removed;
}

} // namespace brenmar::actions::install_record
