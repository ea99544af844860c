#include "actions/client.hpp"

#include "actions/paths.hpp"
#include "errors.hpp"
#include "icon.hpp"
#include "log.hpp"
#include "net/cancel.hpp"
#include "net/decode.hpp"
#include "net/http.hpp"
#include "temp_files.hpp"
#include "text.hpp"
#include "util/fd.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace brenmar::actions::client {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

void create_dirs(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) throw io_error(Io::CreatingFolder, path, ec);
}

std::string profile_name(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type) {
    return fmt::format("Brenmar ({}) {}", net::meta::loader_display_name(type), version.id);
}

// Far more than any launcher writes; what is larger is no profiles file.
constexpr std::size_t PROFILES_LIMIT = std::size_t{64} << 20;

// The whole of a regular file of at most PROFILES_LIMIT bytes. A FIFO or a device (a link to
// /dev/zero, say) is refused before anything is read from it: opening does not wait for a writer,
// and nothing is read without bound. A link at path is not followed.
std::optional<std::string> read_whole(const fs::path& path) {
    auto& log = brenmar::log::get(brenmar::log::CLIENT);
    util::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        log.debug("Cannot open {}: {}", path.string(), std::error_code(errno, std::generic_category()).message());
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        log.debug("Not reading {}: it is not a regular file", path.string());
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        if (static_cast<std::size_t>(n) > PROFILES_LIMIT - out.size()) {
            log.debug("Not reading {}: it is larger than {} MiB", path.string(), PROFILES_LIMIT >> 20);
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// The profiles file belongs to the launcher, so numbers we do not touch must come back exactly as
// written; nlohmann keeps only their values ("1E2" would return as 100.0, "-0" as 0). The reader
// below stores each number's source text in a binary value, a type that JSON text never yields,
// so it cannot be mistaken for a string, and write_compact writes that text back verbatim.
class NumberKeepingReader {
  public:
    using string_t = json::string_t;

    explicit NumberKeepingReader(std::string_view text) : text_(text) {}

    json take() { return std::move(root_); }

    bool null() {
        place(nullptr);
        return true;
    }
    bool boolean(bool value) {
        place(value);
        return true;
    }
    bool number_integer(json::number_integer_t) { return place_number(); }
    bool number_unsigned(json::number_unsigned_t) { return place_number(); }
    bool number_float(json::number_float_t, const string_t&) { return place_number(); }
    bool string(string_t& value) {
        // Copied, not moved: the parser's buffer keeps its room for the next text.
        place(value);
        return true;
    }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& name) {
        // An existing member keeps its place and takes the later value. The index finds it in
        // constant time; ordered_json's own lookup walks every member, so a file of n profiles
        // would take n² steps.
        Frame& frame = stack_.back();
        if (!frame.index) frame.index.emplace(*frame.container);
        member_ = &frame.index->member(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  private:
    // Slots stay valid while they are on the stack: only the innermost container grows, and the
    // pointers held are to it and its ancestors, never to its elements.
    json* place(json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *stack_.back().container;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool open(json container) {
        if (stack_.size() >= static_cast<std::size_t>(net::decode::MAX_DEPTH)) return false;
        stack_.push_back(Frame{place(std::move(container))});
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    // The parser hands over an integer's value only ("-0" arrives as 0), so each number's text is
    // found by scanning on from the previous one: numbers are reported in document order, the
    // parser has accepted the text up to this one, and outside strings only a number holds '-'
    // or a digit.
    bool place_number() {
        while (scan_ < text_.size()) {
            char c = text_[scan_];
            if (c == '"') {
                for (++scan_; scan_ < text_.size() && text_[scan_] != '"'; ++scan_)
                    if (text_[scan_] == '\\') ++scan_;
                ++scan_;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                std::size_t start = scan_;
                while (scan_ < text_.size() && NUMBER_CHARS.find(text_[scan_]) != std::string_view::npos)
                    ++scan_;
                auto number = text_.substr(start, scan_ - start);
                place(json::binary(std::vector<std::uint8_t>(number.begin(), number.end())));
                return true;
            } else {
                ++scan_;
            }
        }
        return false;
    }

    static constexpr std::string_view NUMBER_CHARS = "0123456789+-.eE";

    struct Frame {
        json* container;
        std::optional<net::decode::MemberIndex> index = {}; // an object's members
    };

    std::string_view text_;
    std::size_t scan_ = 0;
    json root_;
    std::vector<Frame> stack_;
    json* member_ = nullptr;
};

// Parses text keeping member order, the first place and last value of a repeated member, and
// every number's text; nesting deeper than MAX_DEPTH is refused. Returns nullopt when the text
// is not such a document.
std::optional<json> parse_keeping_numbers(const std::string& text) {
    NumberKeepingReader reader(text);
    if (!json::sax_parse(text, &reader)) return std::nullopt;
    return reader.take();
}

// Compact output as dump() gives it, except that a number read by parse_keeping_numbers is
// written as its original text. The depth is bounded by the reader's limit.
void write_compact(const json& value, std::string& out) {
    switch (value.type()) {
    case json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) out += ',';
            first = false;
            out += json(it.key()).dump();
            out += ':';
            write_compact(it.value(), out);
        }
        out += '}';
        break;
    }
    case json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            write_compact(element, out);
        }
        out += ']';
        break;
    }
    case json::value_t::binary: {
        const auto& text = value.get_binary();
        out.append(text.begin(), text.end());
        break;
    }
    default:
        out += value.dump();
    }
}

// An exclusive flock on a folder for the life of the object. The lock is on the folder rather
// than the profiles file because the file is replaced by a rename: a lock on its inode would let
// a waiter go on with the replaced file. Where locks are not supported (some network file
// systems) the work goes on unlocked rather than failing.
class FolderLock {
  public:
    explicit FolderLock(const fs::path& folder) {
        auto& log = brenmar::log::get(brenmar::log::CLIENT);
        fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd_.valid()) {
            log.debug("Not locking {}: {}", folder.string(), reason(errno));
            return;
        }
        // Polled rather than waited for, so that a cancelled installation stops waiting too.
        const auto start = std::chrono::steady_clock::now();
        bool told = false;
        auto pause = std::chrono::milliseconds(1);
        int rc = 0;
        while ((rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB)) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
            if (net::requests_cancelled()) throw net::cancelled_error();
            if (!told && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(500)) {
                log.info("Waiting for another installation into {}…", text::lossy_utf8(folder.string()));
                told = true;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(32));
        }
        if (rc == 0) return;
        int err = errno;
        fd_.reset();
        if (err == ENOLCK || err == EOPNOTSUPP || err == EINVAL) {
            log.debug("Not locking {}: {}", folder.string(), reason(err));
            return;
        }
        throw io_error_errno(Io::Locking, folder, err);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    static std::string reason(int err) { return std::error_code(err, std::generic_category()).message(); }

    util::Fd fd_;
};

} // namespace

std::string format_time(std::chrono::sys_time<std::chrono::nanoseconds> instant) {
    using namespace std::chrono;
    auto day = floor<days>(instant);
    year_month_day ymd{day};
    hh_mm_ss<nanoseconds> tod{instant - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    auto nanos = tod.subseconds().count();
    if (nanos != 0) {
        if (nanos % 1000000 == 0)
            out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0)
            out += fmt::format(".{:06}", nanos / 1000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    out += "Z";
    return out;
}

std::string icon_data_url() {
    std::string_view png = icon_png();
    std::string encoded(4 * ((png.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(png.data()), static_cast<int>(png.size()));
    encoded.resize(static_cast<std::size_t>(n));
    while (!encoded.empty() && encoded.back() == '=')
        encoded.pop_back();
    return "data:image/png;base64," + encoded;
}

namespace {

// A folder written whole under a temporary name; removed unless it was swapped into place (then
// it holds what stood there before, which goes too).
struct TempFolder {
    fs::path path;
    explicit TempFolder(const fs::path& target) : path(temp_files::create_folder_beside(target)) {}
    ~TempFolder() { temp_files::discard(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// The launcher's profiles file, chosen, read and parsed.
struct ProfilesFile {
    fs::path path;
    json doc;
};

ProfilesFile load_profiles(const fs::path& location) {
    fs::path store = location / "launcher_profiles_microsoft_store.json";
    fs::path plain = location / "launcher_profiles.json";
    std::error_code ec;
    fs::path file;
    if (fs::exists(store, ec))
        file = store;
    else if (fs::exists(plain, ec))
        file = plain;
    else
        throw InstallerError(std::string(NO_PROFILES));
    // A file the user keeps elsewhere through a link is read and replaced where it lies.
    file = paths::follow_own_link(file);

    auto text = read_whole(file);
    if (!text || !text::is_valid_utf8(*text)) throw InstallerError("Failed to read launcher_profiles.json");
    std::optional<json> parsed;
    try {
        parsed = parse_keeping_numbers(*text);
    } catch (const std::exception&) {
        parsed.reset();
    }
    if (!parsed) throw InstallerError("Failed to parse launcher_profiles.json json");
    json& doc = *parsed;
    if (!doc.is_object()) throw InstallerError("launcher_profiles.json must hold a JSON object");
    auto profiles = doc.find("profiles");
    if (profiles == doc.end() || !profiles->is_object()) throw InstallerError("\"profiles\" field must be an object");
    return {std::move(file), std::move(doc)};
}

// The same-named profile, when there is one, must be an object to be refreshed.
json* find_profile(json& profiles, const std::string& name) {
    auto existing = profiles.find(name);
    if (existing == profiles.end()) return nullptr;
    if (!existing->is_object())
        throw InstallerError("Cannot update profile of name " + name + " because it is not an object!");
    return &*existing;
}

// Puts a version folder written under a temporary name in place of versions/ID. The two are
// swapped in one step, so the launcher finds either the old folder or the new one.
void swap_in(TempFolder& fresh, const fs::path& target) {
    temp_files::exchange_folder(fresh.path, target);
    paths::sync_folder(target.parent_path());
}

} // namespace

std::string install(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                    net::meta::LoaderVersion loader, fs::path location, bool create_profile) {
    auto& log = brenmar::log::get(brenmar::log::CLIENT);
    // A refusal that can be known now comes before anything is fetched, created or written.
    if (create_profile) {
        auto found = load_profiles(location);
        find_profile(*found.doc.find("profiles"), profile_name(version, type));
    }
    // The version details are read by both launch documents; they are fetched once.
    net::FetchScope run;
    fs::path loc = paths::prepare_location(location);
    std::string shown = loc.string();
    log.info("Installing Minecraft client at {}", text::is_valid_utf8(shown) ? shown : "<not representable>");

    log.info("Fetching launch jsons..");
    // Both ids name folders that are replaced below; a hostile answer must not reach outside versions.
    auto [game_id, game_json] = net::manifest::fetch_launch_json(version);
    paths::check_component(game_id, "game version id");
    auto [loader_id, loader_json] = net::meta::fetch_launch_json(version, type, loader, false);
    paths::check_component(loader_id, "loader version id");
    if (loader_id == game_id)
        throw InstallerError("Refusing loader version id \"" + paths::printable(loader_id) +
                             "\": it is the game version's own");
    std::string loader_text;
    try {
        loader_text = loader_json.dump();
    } catch (const std::exception& e) {
        throw json_error(e);
    }

    log.info("Setting up destination..");
    fs::path versions = loc / "versions";
    fs::path game_dir = versions / game_id;
    fs::path loader_dir = versions / loader_id;
    // Folders below it are replaced: a link another user planted there in a shared folder is refused.
    (void)paths::follow_own_link(versions);
    create_dirs(versions);

    log.info("Creating files..");
    // The new folders are written whole beside the old ones, which stay until they are swapped:
    // an installation cut short at any point leaves one that the launcher can start.
    TempFolder game_new(game_dir);
    paths::write_atomic(game_new.path / (game_id + ".json"), game_json);
    TempFolder loader_new(loader_dir);
    paths::write_atomic(loader_new.path / (loader_id + ".json"), loader_text);
    {
        // Another installation of the same game version replaces the same folders; they take turns.
        FolderLock lock(loc);
        // The game's first: the old loader document names the same game folder.
        swap_in(game_new, game_dir);
        swap_in(loader_new, loader_dir);
    }

    if (create_profile) {
        update_profiles(loc, loader_id, version, type);
        return fmt::format("Profile '{}' added in {}; start the official launcher and choose it",
                           profile_name(version, type), text::lossy_utf8(shown));
    }
    return fmt::format("Version {} installed in {}; choose it in a profile of the official launcher", loader_id,
                       text::lossy_utf8(shown));
}

void update_profiles(const fs::path& location, const std::string& version_id,
                     const net::manifest::MinecraftVersion& version, net::meta::LoaderType type, const Clock& clock) {
    // Taken before the file is chosen and read, and held until the new file is in place.
    FolderLock lock(location);
    auto [file, doc] = load_profiles(location);
    auto profiles = doc.find("profiles");

    std::string name = profile_name(version, type);
    if (json* existing = find_profile(*profiles, name)) {
        (*existing)["lastVersionId"] = version_id;
    } else {
        json profile = json::object();
        profile["name"] = name;
        profile["type"] = "custom";
        profile["created"] = format_time(clock());
        profile["lastUsed"] = format_time(clock());
        profile["icon"] = icon_data_url();
        profile["lastVersionId"] = version_id;
        (*profiles)[name] = std::move(profile);
    }

    std::string out;
    try {
        write_compact(doc, out);
    } catch (const std::exception& e) {
        throw json_error(e);
    }
    paths::write_atomic(file, out);
}

} // namespace brenmar::actions::client
