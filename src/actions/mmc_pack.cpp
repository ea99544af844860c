/*
 * Builds a MultiMC/PrismLauncher instance from fetched version data and fixed text templates.
 * install() is the driver: it prepares the location, gathers the intermediary, LWJGL version, game
 * patch and libraries, then hands them to write_instance, which sends them through the Writer
 * interface to a folder or a zip. Fetched values are escaped before they go into a JSON template
 * and checked before they become part of a file name. Both writers put the result under its final
 * name only in finish(), so an exception before that leaves no partial instance.
 */
#include "actions/mmc_pack.hpp"

#include "actions/clipboard.hpp"
#include "actions/game_patch.hpp"
#include "actions/instance_zip.hpp"
#include "actions/paths.hpp"
#include "errors.hpp"
#include "icon.hpp"
#include "log.hpp"
#include "net/http.hpp"
#include "settings.hpp"
#include "temp_files.hpp"
#include "text.hpp"
#include "util/maven.hpp"
#include "util/string.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <vector>

namespace brenmar::actions::mmc_pack {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// The iconKey is the name, without extension, of the brenmar.png that write_instance stores.
// OverrideCommands makes the launcher use this instance's WrapperCommand instead of its global
// one, and the wrapper starts the game with the NVIDIA driver's threaded optimizations off.
constexpr std::string_view INSTANCE_CFG = "InstanceType=OneSix\n"
                                          "MCLaunchMethod=LauncherPart\n"
                                          "iconKey=brenmar\n"
                                          "name=BrenmarMC ${mc_version}\n"
                                          "OverrideCommands=true\n"
                                          "WrapperCommand=env __GL_THREADED_OPTIMIZATIONS=0";

// Becomes patches/net.fabricmc.intermediary.json, whose name matches the uid here and in MMC_PACK.
// MAVEN_URL is a placeholder too, though it lacks the ${} of the others.
constexpr std::string_view INTERMEDIARY_PATCH = R"({
    "formatVersion": 1,
    "libraries": [
        {
            "name": "${intermediary_maven}:${intermediary_ver}",
            "url": "MAVEN_URL"
        }
    ],
    "name": "Intermediary Mappings",
    "requires": [
        {
            "equals": "${mc_version}",
            "uid": "net.minecraft"
        }
    ],
    "type": "release",
    "uid": "net.fabricmc.intermediary",
    "version": "${intermediary_ver}"
}
)";

// The uids link the components to each other and to the files below patches, so a uid changed here
// must change there as well. Library components are not in the template; write_instance appends
// them after the loader.
constexpr std::string_view MMC_PACK = R"({
    "components": [
        {
            "cachedName": "LWJGL ${lwjgl_major_ver}",
            "cachedVersion": "${lwjgl_version}",
            "cachedVolatile": true,
            "dependencyOnly": true,
            "uid": "${lwjgl_uid}",
            "version": "${lwjgl_version}"
        },
        {
            "cachedName": "Minecraft",
            "cachedRequires": [
                {
                    "suggests": "${lwjgl_version}",
                    "uid": "${lwjgl_uid}"
                }
            ],
            "cachedVersion": "${mc_version}",
            "important": true,
            "uid": "net.minecraft",
            "version": "${mc_version}"
        },
        {
            "cachedName": "Intermediary Mappings",
            "cachedRequires": [
                {
                    "equals": "${mc_version}",
                    "uid": "net.minecraft"
                }
            ],
            "cachedVersion": "${intermediary_ver}",
            "dependencyOnly": true,
            "uid": "net.fabricmc.intermediary",
            "version": "${mc_version}"
        },
        {
            "cachedName": "${loader_name}",
            "cachedRequires": [
                {
                    "uid": "net.fabricmc.intermediary"
                }
            ],
            "cachedVersion": "${loader_version}",
            "uid": "${loader_uid}",
            "version": "${loader_version}"
        }
    ],
    "formatVersion": 1
})";

// A value as the content of a JSON string: a quote or backslash cannot end the string or add
// members. Ordinary values come out unchanged.
std::string escaped(std::string_view value) {
    std::string quoted;
    try {
        // dump() adds the surrounding quotes and throws on text that is not valid UTF-8. The value
        // a"b becomes "a\"b" with its quotes, and cutting the first and last character leaves
        // a\"b, ready to stand between the quotes of a template.
        quoted = json(std::string(value)).dump();
    } catch (const std::exception& e) {
        throw json_error(e);
    }
    return quoted.substr(1, quoted.size() - 2);
}

// Replaces the placeholders in one pass over the template. A value is never searched again, so
// one that holds another placeholder's text (a version id "1.20.1${loader_version}") stays as it is.
std::string fill(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values) {
    // Keys must not be empty: an empty one would match everywhere without moving i forward, and
    // the loop would not end.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // The first pair in the list that matches at this position wins. The closing brace keeps
        // the ${} keys from being prefixes of one another, so their order does not matter.
        auto match = std::find_if(values.begin(), values.end(),
                                  [&](const auto& v) { return text.substr(i).starts_with(v.first); });
        if (match == values.end()) {
            // Text that matches no key, including a placeholder nobody supplied, is copied byte by
            // byte.
            out += text[i++];
        } else {
            out += match->second;
            i += match->first.size();
        }
    }
    return out;
}

// The first UTF-8 character of a text.
std::string first_character(std::string_view text) {
    std::size_t n = 1;
    // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xc0 gives 0x80 for them.
    // For "3.3.1" the loop stops at once and the result is "3"; an empty text gives an empty
    // string.
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80)
        ++n;
    return std::string(text.substr(0, n));
}

// A library as its patch and its component need it. The name and url are kept as fetched; uid,
// artifact and version are derived from the name. The uid also names the patch file.
struct Library {
    std::string name, url, uid, artifact, version;
};

// Turns "org.ow2.asm:asm:9.6" into uid "org.ow2.asm.asm", artifact "asm" and version "9.6". Throws
// InstallerError when the name cannot be split or a part is unfit for a file name.
Library split_library(const net::meta::ProfileJsonLibrary& lib) {
    auto parts = util::split_maven_component(lib.name);
    if (!parts)
        throw InstallerError(fmt::format("Library name \"{}\" does not have the form group:artifact:version",
                                         text::lossy_utf8(lib.name)));
    // Every part ends up in a file name below patches.
    for (std::size_t start = 0;;) {
        auto end = lib.name.find(':', start);
        // The loop covers each colon-separated part, also those beyond the third. For the last
        // part end is npos, which makes substr take the rest; a trailing colon yields an empty
        // part, which is refused.
        paths::check_component(std::string_view(lib.name).substr(start, end == std::string::npos ? end : end - start),
                               "library name part");
        if (end == std::string::npos) break;
        start = end + 1;
    }
    Library out;
    out.name = lib.name;
    out.url = lib.url;
    // The uid is the name without its version, colons made dots.
    out.uid = util::replace_all(std::string(parts->group) + ":" + std::string(parts->artifact), ":", ".");
    out.artifact = parts->artifact;
    out.version = parts->version;
    return out;
}

// The text is written to disk without being parsed again, so each inserted value must pass through
// escaped() to keep it valid JSON.
std::string library_patch(const Library& lib) {
    return R"({"formatVersion": 1, "libraries": [{"name": ")" + escaped(lib.name) + R"(","url": ")" + escaped(lib.url) +
           R"("}], "name": ")" + escaped(lib.artifact) + R"(", "type": "release", "uid": ")" + escaped(lib.uid) +
           R"(", "version": ")" + escaped(lib.version) + R"("})";
}

} // namespace

// folder_ is declared before temp_ and so is initialized first. The temporary folder must be
// derived from the member, because the parameter has been moved from by then.
FolderWriter::FolderWriter(fs::path folder)
    : folder_(std::move(folder)), temp_(temp_files::create_folder_beside(folder_)) {}

FolderWriter::~FolderWriter() {
    // After a successful finish() the temporary folder has been renamed away and there is nothing
    // to discard.
    if (!finished_) temp_files::discard(temp_);
}

// The name is relative to the instance folder, and any subfolder in it must have been made with
// create_dir before.
void FolderWriter::write_file(const std::string& name, std::string_view bytes) {
    paths::write_staged(temp_, folder_, name, bytes);
}

void FolderWriter::create_dir(const std::string& name) {
    std::error_code ec;
    fs::create_directories(temp_ / name, ec);
    // The error names the path below the final folder, since the temporary name would mean nothing
    // to the user.
    if (ec) throw io_error(Io::CreatingFolder, folder_ / name, ec);
}

void FolderWriter::finish() {
    // A repeated call does nothing; a second commit would find the name taken by this very
    // instance.
    if (finished_) return;
    // One step that fails when the name is taken: of two runs into one folder, only one gets it.
    if (!temp_files::commit_folder(temp_, folder_))
        throw InstallerError(std::string(INSTANCE_EXISTS) + text::lossy_utf8(folder_.string()),
                             InstallerError::Cause::Kind::InstanceExists);
    // Set only after the commit succeeded, so that a failed one leaves the temporary folder to the
    // destructor.
    finished_ = true;
    // The rename changed an entry of the parent folder, so that is the folder to flush. It cannot
    // throw, so a finished instance is not reported as failed here.
    paths::sync_folder(folder_.parent_path());
}

// Entries go to the archive under the same relative names as in a folder, which lets
// write_instance serve both outputs with the same calls.
ZipFileWriter::ZipFileWriter(const fs::path& archive) : zip_(archive) {}
void ZipFileWriter::write_file(const std::string& name, std::string_view bytes) { zip_.add_file(name, bytes); }
void ZipFileWriter::create_dir(const std::string& name) { zip_.add_dir(name); }
void ZipFileWriter::finish() { zip_.finish(); }

// Fetches the version's launch document and converts it with make_game_patch. A document that does
// not parse is reported through json_error like the other JSON failures here.
std::string get_mmc_launch_json(const net::manifest::MinecraftVersion& version, const std::string& lwjgl_version) {
    auto [id, text] = net::manifest::fetch_launch_json(version);
    json launch;
    try {
        launch = json::parse(text);
    } catch (const std::exception& e) {
        throw json_error(e);
    }
    return make_game_patch(launch, version.id, lwjgl_version);
}

namespace {

spdlog::logger& logger() { return brenmar::log::get(brenmar::log::MMC_PACK); }

// The intermediary of a game version.
struct Intermediary {
    std::string version;
    // The maven name without its version, which the patch adds back.
    std::string maven;
};

// Splits "net.fabricmc:intermediary:1.20.1" with version "1.20.1" into that version and
// "net.fabricmc:intermediary". Throws InstallerError when the game version has no intermediary.
Intermediary find_intermediary(const std::string& game_id) {
    auto intermediaries = net::meta::fetch_intermediary_versions();
    auto found = intermediaries.find(game_id);
    if (found == intermediaries.end()) throw InstallerError("Could not find matching intermediary version");
    const net::meta::IntermediaryVersion& intermediary = found->second;
    std::string suffix = ":" + intermediary.version;
    // The cut below relies on this check: without it, a name ending in something else would lose
    // unrelated characters.
    if (!intermediary.maven.ends_with(suffix))
        throw InstallerError("Failed to retrieve intermediary maven coordinates");
    return {intermediary.version, intermediary.maven.substr(0, intermediary.maven.size() - suffix.size())};
}

std::string lwjgl_version_of(const net::manifest::MinecraftVersion& version) {
    std::string lwjgl = net::manifest::find_lwjgl_version(version);
    // An empty version would give make_pack an empty major version, which silently selects the uid
    // org.lwjgl.
    if (lwjgl.empty()) throw InstallerError("The LWJGL version of Minecraft " + version.id + " is empty");
    return lwjgl;
}

// mmc-pack.json before the libraries' components are added.
json make_pack(const net::manifest::MinecraftVersion& version, net::meta::LoaderType type,
               const net::meta::LoaderVersion& loader, const Intermediary& intermediary, const std::string& lwjgl) {
    // Only the major version decides the LWJGL component: "3.3.1" gives "3" and org.lwjgl3, while
    // "2.9.4" gives "2" and org.lwjgl.
    std::string major = first_character(lwjgl);
    try {
        // Parsed rather than kept as text because write_instance still has to append to the
        // components array.
        return json::parse(
            fill(MMC_PACK, {{"${mc_version}", escaped(version.id)},
                            {"${intermediary_ver}", escaped(intermediary.version)},
                            {"${loader_version}", escaped(loader.version)},
                            {"${loader_name}", std::string(net::meta::loader_display_name(type)) + " Loader"},
                            {"${loader_uid}", net::meta::loader_component_id(type)},
                            {"${lwjgl_version}", escaped(lwjgl)},
                            {"${lwjgl_major_ver}", escaped(major)},
                            {"${lwjgl_uid}", major == "3" ? "org.lwjgl3" : "org.lwjgl"}}));
    } catch (const json::exception& e) {
        throw json_error(e);
    }
}

std::string make_intermediary_patch(const net::manifest::MinecraftVersion& version, const Intermediary& intermediary) {
    // The template joins maven name and version with a colon, which is why the name must arrive
    // without its version.
    return fill(INTERMEDIARY_PATCH, {{"${mc_version}", escaped(version.id)},
                                     {"${intermediary_ver}", escaped(intermediary.version)},
                                     {"${intermediary_maven}", escaped(intermediary.maven)},
                                     {"MAVEN_URL", escaped(settings::maven_url())}});
}

// The instance folder or archive in loc.
fs::path instance_path(const fs::path& loc, const std::string& version_id, bool generate_zip) {
    // The id names the instance folder or archive; a line break would also add lines to instance.cfg.
    paths::check_component(version_id, "game version id");
    // check_component lets line breaks through, so they need a test of their own.
    if (version_id.find_first_of("\r\n") != std::string::npos)
        throw InstallerError("Refusing game version id with a line break");
    // Version 1.20.1 gives Brenmar-1.20.1 or Brenmar-1.20.1.zip. The loader is not part of the
    // name, so instances of one game version for different loaders compete for the same path.
    return loc / ("Brenmar-" + version_id + (generate_zip ? ".zip" : ""));
}

std::unique_ptr<Writer> start_folder(const fs::path& result) {
    // Said early when it is already clear; the rename at the end decides.
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as taken. If the status
    // cannot be read, exists() is false and the decision is left to finish().
    if (fs::exists(fs::symlink_status(result, ec)))
        throw InstallerError(std::string(INSTANCE_EXISTS) + text::lossy_utf8(result.string()),
                             InstallerError::Cause::Kind::InstanceExists);
    // The instance is built beside its final name and renamed to it when complete.
    return std::make_unique<FolderWriter>(result);
}

std::vector<Library> fetch_libraries(const std::string& intermediary_version) {
    std::vector<Library> libraries;
    // Seeded with the uids whose patches write_instance stores itself, so a library cannot
    // overwrite either of those files.
    std::set<std::string> uids = {"net.fabricmc.intermediary", "net.minecraft"};
    for (const auto& lib : net::meta::fetch_profile_libraries(intermediary_version)) {
        Library split = split_library(lib);
        // A second patch of the same name would replace an earlier one.
        if (!uids.insert(split.uid).second)
            throw InstallerError(fmt::format("Library \"{}\" repeats the component {}", split.name, split.uid));
        libraries.push_back(std::move(split));
    }
    return libraries;
}

// Takes pack by value because it is extended here. Finishes the writer itself; when a step throws,
// the caller's writer is destroyed unfinished.
void write_instance(Writer& writer, const std::string& version_id, json pack, const std::string& intermediary_patch,
                    const std::string& game_patch, const std::vector<Library>& libraries) {
    writer.write_file("brenmar.png", icon_png());
    // Must come before the patch files, since the folder writer does not create missing parents.
    writer.create_dir("patches");
    writer.write_file("patches/net.fabricmc.intermediary.json", intermediary_patch);
    writer.write_file("patches/net.minecraft.json", game_patch);
    auto& components = pack["components"];
    for (const auto& lib : libraries) {
        writer.write_file("patches/" + lib.uid + ".json", library_patch(lib));
        // The component's uid must equal the patch's file name and uid, as that is how the
        // launcher finds the patch.
        components.push_back(json{{"cachedName", lib.artifact}, {"cachedVersion", lib.version}, {"uid", lib.uid}});
    }
    // Written after the loop, when the components array is complete.
    writer.write_file("mmc-pack.json", dump_pretty(pack));
    // Last: a launcher that is running takes any folder with an instance.cfg among its instances
    // for one, the staging folder too, and would list an instance not yet whole.
    writer.write_file("instance.cfg", fill(INSTANCE_CFG, {{"${mc_version}", version_id}}));
    writer.finish();
}

// Runs when the instance is already in place, so a clipboard failure undoes nothing. The message
// therefore says where the instance is, and the cause goes to the debug log.
void copy_instance_path(const fs::path& result) {
    try {
        clipboard::set_text(text::lossy_utf8(result.string()));
    } catch (const InstallerError& e) {
        logger().debug("{}", e.message);
        throw InstallerError("Failed to copy profile path; the instance was written to " +
                             text::lossy_utf8(result.string()));
    }
}

std::string done_message(const fs::path& result, bool generate_zip) {
    std::string where = text::lossy_utf8(result.string());
    if (generate_zip)
        return "Instance zip written to " + where + "; import it in MultiMC/PrismLauncher: Add Instance → Import";
    // The launchers' import takes a .zip (or .mrpack), not a folder.
    return "Instance folder written to " + where +
           "; copy it into the instances folder of MultiMC/PrismLauncher, or make a zip of it and import that there: "
           "Add Instance → Import";
}

} // namespace

std::string install(net::manifest::MinecraftVersion version, net::meta::LoaderType type,
                    net::meta::LoaderVersion loader, fs::path location, bool generate_zip, bool copy_profile_path) {
    auto& log = logger();
    // The details, the intermediary list and the launch documents are read more than once; each
    // is fetched once.
    net::FetchScope run;
    // Creates the location if needed and makes it absolute with links resolved, so the path later
    // shown or copied does not depend on the working directory.
    fs::path loc = paths::prepare_location(location);

    log.info("Fetching version information...");
    Intermediary intermediary = find_intermediary(version.get_id(false));
    std::string lwjgl = lwjgl_version_of(version);

    log.info("Transforming templates...");
    json pack = make_pack(version, type, loader, intermediary, lwjgl);
    std::string intermediary_patch = make_intermediary_patch(version, intermediary);
    std::string game_patch = get_mmc_launch_json(version, lwjgl);

    // Checks the id before any writer exists, so a refused id leaves no temporary output behind.
    fs::path result = instance_path(loc, version.id, generate_zip);
    std::unique_ptr<Writer> writer;
    // Created before the libraries are fetched, so a name already taken ends the run without those
    // requests.
    if (!generate_zip) writer = start_folder(result);

    log.info("Fetching library information...");
    std::vector<Library> libraries = fetch_libraries(intermediary.version);

    if (generate_zip) {
        // The archive's name does not say the family: a zip for the other one goes without a trace.
        if (auto previous = instance_zip_family(result); previous && *previous != type)
            log.warn("Replacing {}, an instance for {} Loader, with one for {} Loader",
                     text::lossy_utf8(result.string()), net::meta::loader_display_name(*previous),
                     net::meta::loader_display_name(type));
        log.info("Generating instance zip...");
        // The finished archive is renamed over an old one of the same name.
        writer = std::make_unique<ZipFileWriter>(result);
    } else {
        log.info("Generating output files...");
    }
    write_instance(*writer, version.id, std::move(pack), intermediary_patch, game_patch, libraries);

    // Comes after write_instance so that the copied path exists. A failure here still leaves
    // install() by exception, without the closing message.
    if (copy_profile_path) copy_instance_path(result);

    log.info("Done!");
    return done_message(result, generate_zip);
}

} // namespace brenmar::actions::mmc_pack
