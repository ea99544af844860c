#pragma once

// `brenmar-installer java`: the Java installations found, and with a game version, which of them
// can run it and which `server run` would start.

#include "actions/java.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace brenmar::ui::cli {

// What the listing shows: everything found, and for a game version the choice among it.
struct JavaListing {
    std::vector<actions::java::Installation> found; // own choices first, then the others
    std::optional<std::string> game_id;             // with -m
    std::optional<actions::java::Choice> choice;    // with -m
};

// The listing for people: one line per installation (path, major, vendor, where it was found),
// with -m whether each can run the game and, marked, the one `server run` would choose; then a
// line with that choice or the refusal `server run` would give.
std::string java_listing_text(const JavaListing& listing, const actions::java::System& system);

// The same for scripts: {"java":[{"path","program","major","version","vendor","source","probed"
// (,"suits","chosen")}], with -m also "minecraft":{"version","needs","chosen"}}; an unknown
// major is null, so is a choice of none.
nlohmann::ordered_json java_listing_json(const JavaListing& listing);

} // namespace brenmar::ui::cli
