/*
 * Settles which loader an installed server keeps, prints what an installation would do, and starts
 * an installed server when the network fails. Keeping a loader changes the resolved installation
 * in place, before it is used. The offline start has no resolved installation: it works from the
 * parsed options and the folder's record, and gives nullopt at the first condition that does not
 * hold, before anything is logged or started.
 */
#include "ui/cli_server.hpp"

#include "log.hpp"
#include "text.hpp"
#include "ui/cli_java.hpp"
#include "ui/cli_server_run.hpp"
#include "util/fd.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <strings.h>
#include <unistd.h>

namespace brenmar::ui::cli {

namespace fs = std::filesystem;
using net::meta::LoaderType;
using net::meta::LoaderVersion;

namespace {

// Every type but Fabric gets the Quilt name, so a further loader family needs a case of its own.
const char* loader_artifact(LoaderType type) { return type == LoaderType::Fabric ? "fabric-loader" : "quilt-loader"; }

// The version "latest" would take now: the newest stable one for an installed stable loader, so
// that a stable server is not pointed at a beta.
const LoaderVersion* newest(const std::vector<LoaderVersion>& listed, const LoaderVersion& installed) {
    // The first match wins, so listed must come newest first. For an installed beta every entry
    // qualifies and the front one is taken; for a stable one the betas are passed over, and a list
    // of betas alone gives nullptr. The pointer is into listed and lives no longer than it.
    for (const LoaderVersion& v : listed)
        if (v.is_stable() || !installed.is_stable()) return &v;
    return nullptr;
}

void write_out(std::string_view text) {
    if (int error = util::write_all_no_sigpipe(STDOUT_FILENO, text)) throw io_error_errno(Io::Writing, "stdout", error);
}

std::string option_text(const CLI::App& app, const std::string& name) {
    // CLI11 throws for a name that app does not declare, so the names passed here must match the
    // declared options.
    return app.get_option(name)->as<std::string>();
}

} // namespace

void keep_installed_loader(actions::selection::Installation& installation, const std::vector<LoaderVersion>& listed,
                           bool loader_given) {
    if (loader_given) return;
    auto found = actions::server::installed(installation.loader_type, installation.location);
    if (!found || found->game != installation.version.id || found->loader.empty()) return;
    LoaderVersion kept;
    kept.version = found->loader;
    // A guess for a version the list does not have: a hyphen marks a beta, so 0.17.0-beta.1 is
    // unstable and 0.16.9 stable. A listed entry of the same version replaces it below, with the
    // list's own word on stability.
    kept.stable = found->loader.find('-') == std::string::npos;
    for (const LoaderVersion& v : listed)
        if (v.version == found->loader) kept = v;
    installation.loader = kept;
    // May be nullptr, when the kept loader is stable and the list has no stable entry; no hint is
    // logged then.
    const LoaderVersion* latest = newest(listed, kept);
    if (latest && latest->version != kept.version)
        log::get(log::SERVER)
            .info("{} {} is installed; {} is the newest: add --loader-version {} to update",
                  loader_artifact(installation.loader_type), text::printable(kept.version), latest->version,
                  latest->version);
}

void print_plan(const actions::server::InstallPlan& plan, const fs::path& location, bool json) {
    if (json) {
        nlohmann::ordered_json doc = {{"download", plan.download},
                                      {"reuse", plan.reuse},
                                      {"remove", plan.remove},
                                      {"server_jar", plan.server_jar}};
        // A path may hold bytes that are not UTF-8, on which a plain dump() throws; replace puts a
        // substitution character there instead. The indent of -1 keeps the document on one line.
        return write_out(
            text::json_without_controls(doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
            "\n");
    }
    std::string out =
        fmt::format("What installing to {} would do (nothing has been changed):\n", text::printable(location.string()));
    auto list = [&](const char* verb, const std::vector<std::string>& paths) {
        for (const std::string& path : paths)
            out += fmt::format("  {} {}\n", verb, text::printable(path));
    };
    // The verbs are padded to eight characters so that the paths line up.
    list("download", plan.download);
    list("reuse   ", plan.reuse);
    list("remove  ", plan.remove);
    // Any value other than "download" and "reuse" is printed as the jar being left alone.
    const char* server_jar = plan.server_jar == "download" ? "download server.jar"
                             : plan.server_jar == "reuse"  ? "reuse server.jar (it is the version's listed jar)"
                                                           : "leave server.jar alone (--download-minecraft not given)";
    out += fmt::format("  {}\n", server_jar);
    out += fmt::format("{} to download, {} to reuse, {} to remove; the launch jar and the install record are "
                       "written anew\n",
                       plan.download.size(), plan.reuse.size(), plan.remove.size());
    write_out(out);
}

std::optional<actions::server::JavaEnd> start_without_network(const CLI::App& server, const InstallerError& error) {
    if (error.kind != InstallerError::Kind::Unreachable || !server.got_subcommand("run")) return std::nullopt;
    // A dry run must not start a server, so the network error is left to the caller.
    if (server.get_option("--dry-run")->count() > 0) return std::nullopt;
    const CLI::App& run = *server.get_subcommand("run");
    std::optional<LoaderType> type;
    const std::string family = option_text(server, "--loader-type");
    // Letter case is ignored, so FABRIC and fabric give the same type. A name that matches no
    // family leaves type empty, and the offline start is given up.
    for (LoaderType t : net::meta::LOADER_TYPES)
        if (strcasecmp(family.c_str(), net::meta::loader_name(t)) == 0) type = t;
    if (!type) return std::nullopt;
    const std::string game = option_text(server, "--minecraft-version");
    const fs::path location = option_text(server, "--dir");
    std::optional<std::string> loader;
    if (server.get_option("--loader-version")->count() > 0) loader = option_text(server, "--loader-version");
    // "latest" cannot be told without the lists: whatever is installed is what there is.
    if (loader == "latest") loader.reset();
    auto installed = actions::server::complete_offline_install(game, *type, loader, location,
                                                               run.get_option("--verify")->count() > 0);
    if (!installed) return std::nullopt;
    // Logged before the start, because run_installed comes back only with how Java ended.
    log::get(log::SERVER)
        .warn("The servers were not reached ({}); starting the installed server as its record lists it: Minecraft "
              "{} with {} Loader {}",
              error.message, game, net::meta::loader_display_name(*type), *installed);
    // The Java is chosen by what the record keeps of the game's need.
    const ServerJava options = server_java_options(server);
    std::optional<fs::path> java = offline_server_java(options, game, location);
    return actions::server::run_installed(*type, location, std::move(java), options.args);
}

} // namespace brenmar::ui::cli
