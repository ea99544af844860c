#include "actions/selection.hpp"

#include "actions/client.hpp"
#include "actions/mmc_pack.hpp"
#include "actions/server.hpp"
#include "actions/server_libraries.hpp"
#include "net/http.hpp"
#include "text.hpp"

namespace brenmar::actions::selection {

Support support(const std::string& id, bool server, const Listed& listed) {
    // Both sides share the mappings of the plain id; split mappings carry the side's name.
    using net::manifest::sided_id;
    if (listed(sided_id(id, true, server)) || listed(sided_id(id, false, server))) return Support::Supported;
    if (listed(sided_id(id, false, !server))) return Support::OtherSideOnly;
    return Support::Unsupported;
}

std::optional<bool> listed_shared_mappings(const std::string& id, bool server, const Listed& listed) {
    using net::manifest::sided_id;
    const bool shared = listed(sided_id(id, true, server));
    if (shared == listed(sided_id(id, false, server))) return std::nullopt;
    return shared;
}

ListedIds listed_ids(const net::meta::IntermediaryMap& intermediary) {
    ListedIds ids;
    for (const auto& [name, _] : intermediary)
        ids.insert(name);
    return ids;
}

Listed listed_in(const ListedIds& ids) {
    return [&ids](const std::string& name) { return ids.contains(name); };
}

bool supported_by_either_side(const std::string& id, const Listed& listed) {
    // Either side may be asked, since a name listed only for the other one gives OtherSideOnly,
    // which counts too.
    return support(id, false, listed) != Support::Unsupported;
}

std::string other_side_only_message(const std::string& id, bool server) {
    const std::string side = net::manifest::side_name(server);
    const std::string other = net::manifest::side_name(!server);
    return "Cannot install " + text::printable(id) + " for the " + side + "! This version is " + other + "-only!";
}

std::string unsupported_message(const std::string& id) {
    return "Could not find Minecraft version " + text::printable(id) + " among supported versions!";
}

bool TypeFilter::keeps(const net::manifest::MinecraftVersion& version) const {
    return (snapshots && historical) || version.type == "release" || (snapshots && version.type == "snapshot") ||
           (historical && version.is_historical());
}

std::string install(Installation installation) {
    auto& [environment, version, type, loader, location, generate_profile, download_server, listed_shared_mappings,
           generate_zip, copy_profile_path] = installation;
    switch (environment) {
    case Environment::Client:
        return client::install(std::move(version), type, std::move(loader), std::move(location), generate_profile);
    case Environment::Server:
        return server::install(std::move(version), type, std::move(loader), std::move(location), download_server,
                               listed_shared_mappings);
    case Environment::Mmc:
        return mmc_pack::install(std::move(version), type, std::move(loader), std::move(location), generate_zip,
                                 copy_profile_path);
    }
    return {};
}

void check_before_fetching(Environment environment, const std::string& id, net::meta::LoaderType type,
                           const std::filesystem::path& location, bool generate_profile) {
    if (environment == Environment::Client && generate_profile) client::check_profiles(location, id, type);
}

void check_before_fetching(const Installation& installation) {
    check_before_fetching(installation.environment, installation.version.id, installation.loader_type,
                          installation.location, installation.generate_profile);
}

void prefetch(Environment environment, const std::string& id, std::optional<net::meta::LoaderType> type,
              const VersionOf& version_of, const LoaderVersionOf& loader_version, const Listed& listed,
              bool loader_given) {
    using net::manifest::sided_id;
    const bool server = is_server(environment);
    const bool mmc = environment == Environment::Mmc;
    // The game's launch document is named by the id alone.
    if (!server) net::start_fetch(net::manifest::base_launch_json_url(id));

    // The documents named by the game's intermediary id: the bare id when both sides share their
    // mappings, else the id and the side.
    auto start_named = [&](const std::string& game_id) {
        net::start_fetch(net::meta::profile_libraries_url(game_id));
        if (mmc || !type) return;
        if (auto loader = loader_version())
            net::start_fetch(net::meta::launch_json_url(*type, game_id, *loader, server));
    };

    // A loader version given outright needs no list: the documents of both ids the side may use
    // go out with the lists, and the one the details do not name is dropped with the run.
    if (loader_given && type) {
        start_named(sided_id(id, true, server));
        start_named(sided_id(id, false, server));
    }
    const bool both_named = loader_given && type;

    const net::manifest::MinecraftVersion* version = version_of();
    if (version == nullptr) return;
    auto details = net::manifest::start_version_details(*version);
    // A server reads nothing else the details name: what is left is not waited for here, so the
    // installation can go ahead while they are on their way.
    if (server && both_named) return;
    // The intermediary list, which came with the manifest, names the id the details will give:
    // those documents need not wait for the details.
    std::optional<std::string> guessed;
    if (listed) {
        if (listed(sided_id(id, true, server)))
            guessed = sided_id(id, true, server);
        else if (listed(sided_id(id, false, server)))
            guessed = sided_id(id, false, server);
    }
    if (guessed) start_named(*guessed);
    if (!details.ok()) return;
    if (!server)
        for (const auto& launch : details.get().manifests)
            net::start_fetch(launch.url);
    const std::string game_id = sided_id(id, details.get().shared_mappings, server);
    if (game_id != guessed) start_named(game_id);
}

void prefetch(const Installation& installation) {
    const net::manifest::MinecraftVersion& version = installation.version;
    const std::string& loader = installation.loader.version;
    if (is_server(installation.environment))
        server_libraries::prefetch_checksums(installation.location, net::meta::loader_name(installation.loader_type),
                                             version.id);
    prefetch(
        installation.environment, version.id, installation.loader_type, [&version] { return &version; },
        [&loader]() -> std::optional<std::string> { return loader; }, {}, true);
}

} // namespace brenmar::actions::selection
