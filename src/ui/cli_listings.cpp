/*
 * Filters the version lists it is given and writes them to stdout, as words for people or as one
 * JSON line. Both printers fill the text and the JSON array in the same pass, so the two forms
 * list the same versions, and write one of them at the end.
 */
#include "ui/cli_listings.hpp"

#include "errors.hpp"
#include "text.hpp"
#include "util/fd.hpp"
#include "util/string.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <string>
#include <string_view>

namespace brenmar::ui::cli {

using net::manifest::MinecraftVersion;
using net::meta::LoaderType;
using net::meta::LoaderVersion;

namespace {

void write_stdout(std::string_view text) {
    // The call returns an errno value, 0 for success, so a closed pipe ends in an exception and
    // not in a listing cut short without notice.
    if (int error = util::write_all_no_sigpipe(STDOUT_FILENO, text)) throw io_error_errno(Io::Writing, "stdout", error);
}

// For scripts: one JSON document on one line, with no control character a terminal acts on.
void write_json(const nlohmann::ordered_json& document) {
    write_stdout(text::json_without_controls(document.dump()) + "\n");
}

} // namespace

void print_game_versions(const std::vector<MinecraftVersion>& supported, actions::selection::TypeFilter types,
                         bool json) {
    std::string out = "Available Minecraft versions:\n\n";
    auto listed = nlohmann::ordered_json::array();
    for (const auto& version : supported) {
        if (!types.keeps(version)) continue;
        out += text::printable(version.id) + " ";
        listed.push_back({{"id", version.id}, {"type", version.type}});
    }
    out += "\n";
    if (json) return write_json({{"versions", std::move(listed)}});
    write_stdout(out);
}

void print_loader_versions(LoaderType type, const std::vector<LoaderVersion>& versions, bool betas, bool json) {
    std::string name = net::meta::loader_display_name(type);
    // The front entry counts as the latest, so the list must come newest first. It is read before
    // the beta filter: an unstable front entry is named here even when the listing below leaves it
    // out.
    std::string latest = versions.empty() ? std::string("<not available>") : text::printable(versions.front().version);
    std::string out = "Latest " + name + " Loader version: " + latest + "\n";
    out += "Available " + name + " Loader versions:\n";
    auto listed = nlohmann::ordered_json::array();
    for (const auto& version : versions) {
        if (!betas && !version.is_stable()) continue;
        out += text::printable(version.version) + " ";
        listed.push_back({{"version", version.version}, {"stable", version.is_stable()}});
    }
    out += "\n";
    if (json) {
        nlohmann::ordered_json document;
        document["loader"] = util::ascii_lower(name);
        // An empty list gives null here, where the text says <not available>.
        document["latest"] =
            versions.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(versions.front().version);
        document["versions"] = std::move(listed);
        return write_json(document);
    }
    write_stdout(out);
}

const std::vector<LoaderVersion>& family_list(const net::meta::LoaderVersionMap& loaders, LoaderType type) {
    // Static because a reference to it is returned. The other result points into loaders, so the
    // caller must keep that map alive while using it.
    static const std::vector<LoaderVersion> none;
    auto it = loaders.find(type);
    return it == loaders.end() ? none : it->second;
}

} // namespace brenmar::ui::cli
