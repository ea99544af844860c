#include "ui/cli_java.hpp"

#include "actions/paths.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace brenmar::ui::cli {

namespace {

using actions::java::Installation;

std::string shown(const std::filesystem::path& path) {
    return actions::paths::printable(text::lossy_utf8(path.string()));
}

bool is_chosen(const JavaListing& listing, const Installation& java) {
    return listing.choice && listing.choice->java && listing.choice->suits && listing.choice->java->home == java.home;
}

// Characters of valid UTF-8 text, for lining up columns.
std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string major_text(const Installation& java) { return java.major == 0 ? "?" : std::to_string(java.major); }

} // namespace

std::string java_listing_text(const JavaListing& listing, const actions::java::System& system) {
    std::string out;
    if (listing.found.empty()) {
        out = "No Java installation was found.\n";
    } else {
        std::size_t path_width = 0, vendor_width = 0;
        for (const Installation& java : listing.found) {
            path_width = std::max(path_width, characters(shown(java.home)));
            vendor_width = std::max(vendor_width, characters(java.vendor));
        }
        out = "Java installations found (path, major, vendor, where):\n";
        for (const Installation& java : listing.found) {
            std::string home = shown(java.home);
            std::string line = is_chosen(listing, java) ? "* " : "  ";
            line += home + std::string(path_width - characters(home), ' ');
            line += fmt::format("  {:>3}  ", major_text(java));
            line += java.vendor + std::string(vendor_width - characters(java.vendor), ' ');
            line += "  " + std::string(actions::java::source_name(java.source));
            if (listing.choice) line += java.major >= listing.choice->needed ? "  can run it" : "  too old";
            while (!line.empty() && line.back() == ' ')
                line.pop_back();
            out += line + "\n";
        }
    }
    if (listing.choice && listing.game_id) {
        const auto& choice = *listing.choice;
        out += fmt::format("Minecraft {} needs Java {} or newer. ", *listing.game_id, choice.needed);
        if (choice.suits && choice.java)
            out += "server run would start " + shown(choice.java->program) + " (marked *).\n";
        else
            out += "server run would refuse: " + actions::java::refusal(choice, *listing.game_id, system) + "\n";
    }
    return out;
}

nlohmann::ordered_json java_listing_json(const JavaListing& listing) {
    auto list = nlohmann::ordered_json::array();
    for (const Installation& java : listing.found) {
        nlohmann::ordered_json entry;
        entry["path"] = text::lossy_utf8(java.home.string());
        entry["program"] = text::lossy_utf8(java.program.string());
        entry["major"] = java.major == 0 ? nlohmann::ordered_json() : nlohmann::ordered_json(java.major);
        entry["version"] = java.version;
        entry["vendor"] = java.vendor;
        entry["source"] = actions::java::source_name(java.source);
        entry["probed"] = java.probed;
        if (listing.choice) {
            entry["suits"] = java.major >= listing.choice->needed;
            entry["chosen"] = is_chosen(listing, java);
        }
        list.push_back(std::move(entry));
    }
    nlohmann::ordered_json document;
    document["java"] = std::move(list);
    if (listing.choice && listing.game_id) {
        const auto& choice = *listing.choice;
        document["minecraft"] = {{"version", *listing.game_id},
                                 {"needs", choice.needed},
                                 {"chosen", choice.suits && choice.java
                                                ? nlohmann::ordered_json(text::lossy_utf8(choice.java->home.string()))
                                                : nlohmann::ordered_json()}};
    }
    return document;
}

} // namespace brenmar::ui::cli
