/*
 * Answers from the caller's name lookup whether a game version suits a side, words the refusals,
 * filters versions by type and passes a chosen installation to its environment's action, keeping
 * no state between calls.
 */
#include "actions/selection.hpp"

#include "actions/client.hpp"
#include "actions/mmc_pack.hpp"
#include "actions/paths.hpp"
#include "actions/server.hpp"

namespace brenmar::actions::selection {

Support support(const std::string& id, bool server, const Listed& listed) {
    // Both sides share the mappings of the plain id; split mappings carry the side's name.
    if (listed(id) || listed(id + "-" + net::manifest::side_name(server))) return Support::Supported;
    // Reached only when the plain id and this side's name are both unlisted: with just "X-server"
    // listed, asking for X on the client ends here.
    if (listed(id + "-" + net::manifest::side_name(!server))) return Support::OtherSideOnly;
    return Support::Unsupported;
}

bool supported_by_either_side(const std::string& id, const Listed& listed) {
    // Either side may be asked, since a name listed only for the other one gives OtherSideOnly,
    // which counts too.
    return support(id, false, listed) != Support::Unsupported;
}

std::string other_side_only_message(const std::string& id, bool server) {
    const std::string side = net::manifest::side_name(server);
    const std::string other = net::manifest::side_name(!server);
    return "Cannot install " + paths::printable(id) + " for the " + side + "! This version is " + other + "-only!";
}

std::string unsupported_message(const std::string& id) {
    return "Could not find Minecraft version " + paths::printable(id) + " among supported versions!";
}

bool TypeFilter::keeps(const net::manifest::MinecraftVersion& version) const {
    return (snapshots && historical) || version.type == "release" || (snapshots && version.type == "snapshot") ||
           (historical && version.is_historical());
}

std::string install(Installation installation) {
    // The names bind by position to the members of Installation; swapping two of its bool members
    // would still compile but pass the wrong option. They refer to this function's own copy, so
    // the moves below are free to empty it.
    auto& [environment, version, type, loader, location, generate_profile, download_server, generate_zip,
           copy_profile_path] = installation;
    switch (environment) {
    case Environment::Client:
        return client::install(std::move(version), type, std::move(loader), std::move(location), generate_profile);
    case Environment::Server:
        return server::install(std::move(version), type, std::move(loader), std::move(location), download_server);
    case Environment::Mmc:
        return mmc_pack::install(std::move(version), type, std::move(loader), std::move(location), generate_zip,
                                 copy_profile_path);
    }
    return {};
}

} // namespace brenmar::actions::selection
