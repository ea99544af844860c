#include "actions/game_patch.hpp"

#include "errors.hpp"
#include "log.hpp"
#include "util/string.hpp"

#include <vector>

namespace brenmar::actions::mmc_pack {

using json = nlohmann::ordered_json;

namespace {

// The parts of a launch document the patch cannot do without, checked in this order.
struct GameLaunch {
    const json& client;    // downloads.client, the game's jar
    const json& libraries; // the game's libraries
};

GameLaunch checked_launch(const json& launch, const std::string& version_id, const std::string& lwjgl_version) {
    if (!launch.is_object()) throw InstallerError("The game launch document is not a JSON object");
    auto downloads = launch.find("downloads");
    if (downloads == launch.end() || !downloads->is_object() || !downloads->contains("client") ||
        !(*downloads)["client"].is_object())
        throw InstallerError("The game launch document has no \"downloads\" \"client\" object");
    auto libraries = launch.find("libraries");
    if (libraries == launch.end() || !libraries->is_array())
        throw InstallerError("The game launch document's \"libraries\" is not an array");
    if (lwjgl_version.empty()) throw InstallerError("The LWJGL version of Minecraft " + version_id + " is empty");
    return {(*downloads)["client"], *libraries};
}

// The game's libraries the patch lists: not ASM and LWJGL, which the loader and the LWJGL
// component bring, and not those without a text name, which are counted in a warning.
json kept_libraries(const json& libraries) {
    json kept = json::array();
    std::size_t nameless = 0;
    for (const auto& lib : libraries) {
        auto name = lib.is_object() ? lib.find("name") : lib.end();
        if (!lib.is_object() || name == lib.end() || !name->is_string()) {
            // The launchers refuse the whole patch for one such library, and none can resolve it.
            ++nameless;
            continue;
        }
        const auto& text = name->get_ref<const std::string&>();
        if (text.find("org.ow2.asm") != std::string::npos || text.find("org.lwjgl") != std::string::npos) continue;
        kept.push_back(lib);
    }
    if (nameless > 0)
        brenmar::log::get(brenmar::log::MMC_PACK)
            .warn("Left out {} {} without a name from the game patch", nameless,
                  nameless == 1 ? "library" : "libraries");
    return kept;
}

// The game's arguments: the legacy text, or the text strings of a modern document's list joined
// (modern); and the JVM's list when the document has one.
struct Arguments {
    std::string game;
    bool modern = false;
    const json* jvm = nullptr;
};

Arguments arguments_of(const json& launch) {
    Arguments out;
    auto legacy = launch.find("minecraftArguments");
    if (legacy != launch.end() && legacy->is_string()) out.game = legacy->get<std::string>();
    auto args = launch.find("arguments");
    if (args == launch.end() || !args->is_object()) return out;
    auto jvm = args->find("jvm");
    if (jvm != args->end() && jvm->is_array()) out.jvm = &*jvm;
    auto game = args->find("game");
    if (game == args->end() || !game->is_array() || game->empty()) return out;
    std::string joined;
    for (const auto& arg : *game)
        if (arg.is_string()) joined += arg.get<std::string>() + " ";
    out.game = std::string(util::trim(joined));
    out.modern = true;
    return out;
}

// What the launchers are told of the game's ways: resource packs through the launch wrapper, and
// the macOS first thread that modern versions need.
std::vector<std::string> traits_of(const json& launch, const Arguments& arguments) {
    std::vector<std::string> traits;
    auto main_class = launch.find("mainClass");
    if (main_class != launch.end() && main_class->is_string() &&
        main_class->get_ref<const std::string&>().find("launchwrapper") != std::string::npos)
        traits.emplace_back("texturepacks");
    if (arguments.modern) traits.emplace_back("FirstThreadOnMacOS");
    return traits;
}

// The text elements of a list. Their reader takes plain strings only; a conditional (object)
// element breaks the component.
json plain_strings(const json& list) {
    json strings = json::array();
    for (const auto& arg : list)
        if (arg.is_string()) strings.push_back(arg);
    return strings;
}

// Copies a member of the launch document that is there and not null: the launchers refuse a null
// in these members, so a missing one is left out.
void copy_present(json& patch, const json& launch, const char* key) {
    auto it = launch.find(key);
    if (it != launch.end() && !it->is_null()) patch[key] = *it;
}

} // namespace

std::string make_game_patch(const json& launch, const std::string& version_id, const std::string& lwjgl_version) {
    const GameLaunch game = checked_launch(launch, version_id, lwjgl_version);
    const Arguments arguments = arguments_of(launch);
    const std::vector<std::string> traits = traits_of(launch, arguments);
    // The members in the order the launchers write them.
    json patch = json::object();
    copy_present(patch, launch, "assetIndex");
    patch["compatibleJavaMajors"] = json::array({8, 17, 21});
    patch["formatVersion"] = 1;
    patch["libraries"] = kept_libraries(game.libraries);
    copy_present(patch, launch, "mainClass");
    patch["mainJar"] = json{{"downloads", json{{"artifact", game.client}}},
                            {"name", "com.mojang:minecraft:" + version_id + ":client"}};
    patch["minecraftArguments"] = arguments.game;
    patch["name"] = "Minecraft";
    copy_present(patch, launch, "releaseTime");
    const std::string lwjgl_uid = lwjgl_version.starts_with("3") ? "org.lwjgl3" : "org.lwjgl";
    patch["requires"] = json::array({json{{"suggests", lwjgl_version}, {"uid", lwjgl_uid}}});
    copy_present(patch, launch, "type");
    patch["uid"] = "net.minecraft";
    patch["version"] = version_id;
    if (!traits.empty()) patch["+traits"] = traits;
    if (arguments.jvm) patch["+jvmArgs"] = plain_strings(*arguments.jvm);
    return dump_pretty(patch);
}

std::string dump_pretty(const json& value) {
    try {
        return value.dump(2);
    } catch (const std::exception& e) {
        throw json_error(e);
    }
}

} // namespace brenmar::actions::mmc_pack
