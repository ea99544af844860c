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
    if (int error = util::write_all_no_sigpipe(STDOUT_FILENO, text)) throw io_error_errno(Io::Writing, "stdout", error);
}

// For scripts: one JSON document on one line. The writer escapes C0 in strings itself; DEL and
// the C1 characters, which JSON lets stand, are escaped too, so that a server's text cannot act
// on a terminal this way either. Outside strings a document is ASCII, so they can only be in one.
void write_json(const nlohmann::ordered_json& document) {
    static constexpr char HEX[] = "0123456789abcdef";
    const std::string text = document.dump();
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0x7f) {
            out += "\\u007f";
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            auto next = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += HEX[next >> 4];
            out += HEX[next & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    write_stdout(out + "\n");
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
        document["latest"] =
            versions.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(versions.front().version);
        document["versions"] = std::move(listed);
        return write_json(document);
    }
    write_stdout(out);
}

const std::vector<LoaderVersion>& family_list(const net::meta::LoaderVersionMap& loaders, LoaderType type) {
    static const std::vector<LoaderVersion> none;
    auto it = loaders.find(type);
    return it == loaders.end() ? none : it->second;
}

} // namespace brenmar::ui::cli
