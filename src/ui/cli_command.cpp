/*
 * Builds the CLI11 tree that parses the command line, and holds the small functions used around
 * that parse. Arguments are first rewritten so that the leading one is a subcommand's real name,
 * then parsed by the tree, then read back from the parsed subcommand by option name. Option names
 * are plain strings shared between the tree and the code that reads it, so renaming one means
 * changing both. Descriptions, type names and validators set here are also what the shell
 * completion is written from, so they shape more than the help.
 */
#include "ui/cli_command.hpp"

#include "ui/cli_java.hpp"
#include "ui/locations.hpp"
#include "version.hpp"

#include <string_view>

namespace brenmar::ui::cli {

namespace {

// The closing lines of a subcommand's help.
std::string examples(std::initializer_list<const char*> lines) {
    // The line break comes before each example, not after it, so the footer ends without an empty
    // line.
    std::string out = "Examples:";
    for (const char* line : lines)
        out += std::string("\n  brenmar-installer ") + line;
    return out;
}

// Only "true" and "false" are booleans on this command line.
CLI::Validator boolean_value() { return CLI::IsMember(std::vector<std::string>{"true", "false"}); }

// check() only tests a value and does not rewrite it: "Quilt" passes and is read back as "Quilt".
// Code that reads the option therefore has to ignore case as well.
CLI::Validator loader_type_value() {
    return CLI::IsMember(std::vector<std::string>{"fabric", "quilt"}, CLI::ignore_case);
}

// A flag without a bound variable (a const description picks CLI11's plain-flag overload).
// A flag takes no value: "--flag=false" is refused rather than counted as given.
CLI::Option* add_flag(CLI::App* app, const std::string& name, const std::string& description) {
    return app->add_flag(name, description)->disable_flag_override();
}

// get_option throws CLI::OptionNotFound for a name the subcommand does not declare, so the pointer
// is never null here. A misspelt name shows up as that exception, not as an empty value.
const CLI::Option& option(const CLI::App& app, const std::string& name) { return *app.get_option(name); }

// Changes the usage line alone; the rest of the help keeps CLI11's layout.
class UsageFormatter : public CLI::Formatter {
  public:
    // Takes CLI11's own usage text and puts the required options in front of its "[OPTIONS]" mark:
    // "client [OPTIONS]" becomes "client -m VERSION [OPTIONS]".
    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::string usage = CLI::Formatter::make_usage(app, std::move(name));
        std::string required;
        for (const CLI::Option* opt : app->get_options([](const CLI::Option* o) { return o->get_required(); })) {
            // Positionals are already in the usage text that CLI11 wrote.
            if (opt->get_positional()) continue;
            // The short spelling wins when there is one, "-m" over "--minecraft-version". An
            // option that is not positional has at least one name, so front() has an element on
            // either side.
            const auto& shorts = opt->get_snames();
            required += " " + (shorts.empty() ? "--" + opt->get_lnames().front() : "-" + shorts.front());
            if (!opt->get_type_name().empty()) required += " " + opt->get_type_name();
        }
        if (required.empty()) return usage;
        // The label is looked up rather than written out, so a renamed "OPTIONS" label is still
        // found. Without the mark the text goes after the last character that is not a line break,
        // which keeps the trailing line breaks at the end.
        auto options = usage.find(" [" + get_label("OPTIONS") + "]");
        usage.insert(options == std::string::npos ? usage.find_last_not_of('\n') + 1 : options, required);
        return usage;
    }
};

} // namespace

// Called after a subcommand's own options, so these come later in its help.
CLI::App* add_arguments(CLI::App* subcommand) {
    subcommand->add_option("-m,--minecraft-version", "Minecraft version to use")->type_name("VERSION")->required();
    subcommand->add_option("--loader-type", "Loader type to use")
        ->type_name("TYPE")
        ->default_str("fabric")
        ->check(loader_type_value());
    // default_str is both what the help shows and what reading the option yields when it was not
    // given, so readers need no fallback of their own.
    subcommand->add_option("--loader-version", "Loader version to use")->type_name("VERSION")->default_str("latest");
    return subcommand;
}

// The app owns its subcommands; the plain pointers below stay valid for as long as the returned
// app lives.
std::unique_ptr<CLI::App> build_command(std::string program_name) {
    auto app = std::make_unique<CLI::App>("", std::move(program_name));
    // Before the subcommands, which take it over.
    app->formatter(make_formatter());
    app->set_version_flag("-V,--version", std::string("Brenmar Installer ") + VERSION);
    // Taken out of the arguments before they are parsed (take_log_flags); declared for the help.
    add_flag(app.get(), "-q,--quiet", "Only warnings and errors in the log (BRENMAR_LOG=warn)");
    add_flag(app.get(), "-v,--verbose", "Debug lines in the log, every request among them (BRENMAR_LOG=debug)");
    // Zero is allowed so that a run without arguments still parses. "server run" counts as one,
    // because run belongs to server and not to the program.
    app->require_subcommand(0, 1);

    auto* client = app->add_subcommand("client", "Client installation for the official launcher");
    client->add_option("-d,--dir", "Installation directory")->type_name("DIR")->default_str(dot_minecraft_location());
    // An option with a value, not a flag: it is on by default, and "-p false" is how it is turned
    // off.
    client->add_option("-p,--generate-profile", "Whether to generate a launch profile")
        ->type_name("VALUE")
        ->default_str("true")
        ->check(boolean_value());
    add_arguments(client);

    auto* mmc = app->add_subcommand("mmc", "Generate an instance for MultiMC/PrismLauncher");
    // A second accepted spelling; get_name() still answers "mmc" when "prism" was typed.
    mmc->alias("prism");
    mmc->add_option("-d,--dir", "Output directory")->type_name("DIR")->default_str(current_location());
    mmc->add_option("-z,--generate-zip",
                    "Whether to generate an instance zip instead of installing an instance into the directory")
        ->type_name("VALUE")
        ->default_str("true")
        ->check(boolean_value());
    mmc->add_option("-c,--copy-profile-path", "Whether to copy the path of the generated profile to the clipboard")
        ->type_name("VALUE")
        ->default_str("false")
        ->check(boolean_value());
    add_arguments(mmc);

    auto* server = app->add_subcommand("server", "Server installation");
    server->add_option("-d,--dir", "Installation directory")->type_name("DIR")->default_str(server_location());
    add_flag(server, "--download-minecraft", "Whether to download the minecraft server jar");
    // Kept in a variable because --json below depends on it: needs() makes the parser refuse
    // --json without --dry-run.
    auto* dry_run = add_flag(server, "--dry-run",
                             "Print what the installation would download, reuse and remove, and change nothing");
    add_flag(server, "--json", "With --dry-run: print the plan as one JSON document")->needs(dry_run);
    add_arguments(server);
    // A child of server, so the required -m of server is still demanded when run is named.
    auto* run = server->add_subcommand("run", "Install and run the server");
    run->add_option("--args", "Java arguments to pass to the server (before the server jar)")->type_name("ARGS");
    run->add_option("--java", "The java binary to use to run the server")->type_name("PATH");
    add_flag(run, "--verify",
             "When the servers cannot be reached: also check the installed files' SHA-1s, not only their sizes");
    add_server_java_options(server, run);
    add_java_command(app.get());

    auto* game = app->add_subcommand("game-versions", "List supported game versions");
    add_flag(game, "-s,--show-snapshots", "Include snapshot versions");
    add_flag(game, "--show-historical", "Include historical versions");
    add_flag(game, "--json", "Print the listing as one JSON document");

    auto* loader = app->add_subcommand("loader-versions", "List available loader versions");
    add_flag(loader, "-b,--show-betas", "Include beta versions");
    // Declared here rather than through add_arguments, which would also demand -m. The name and
    // default repeat the ones there and have to be kept the same by hand.
    loader->add_option("--loader-type", "Loader type to use")
        ->type_name("TYPE")
        ->default_str("fabric")
        ->check(loader_type_value());
    add_flag(loader, "--json", "Print the listing as one JSON document");

    // These examples are plain text that nothing checks against the tree: renaming an option above
    // means editing them too.
    client->footer(examples(
        {"client -m 1.20.1", "client -m 1.20.1 --loader-type quilt --loader-version 0.26.0 -d ~/games/mc -p false"}));
    mmc->footer(examples({"mmc -m 1.20.1", "mmc -m b1.7.3 -d ~/instances -z false -c true"}));
    server->footer(examples({"server -m 1.20.1 --download-minecraft",
                             "server -m 1.20.1 -d ~/srv run --java /usr/bin/java --args \"-Xmx2G -Xms1G\"",
                             "server -m 1.20.1 --loader-version 0.16.0 -d ~/srv --dry-run",
                             "server -m 1.20.1 -d ~/srv --download-minecraft --systemd-unit --args -Xmx4G"}));
    run->footer(examples({"server -m 1.20.1 -d ~/srv run", "server -m 1.20.1 run --java /usr/bin/java --args -Xmx2G"}));
    game->footer(
        examples({"game-versions", "game-versions --show-snapshots --show-historical", "game-versions --json"}));
    loader->footer(
        examples({"loader-versions", "loader-versions --loader-type quilt --show-betas", "loader-versions --json"}));

    // Set last so the subcommands do not inherit it.
    app->footer("Run without arguments to open the installer window.\n"
                "Subcommands may also be named by a long flag in their place: --client, --mmc (--prism), --server, "
                "--list-game-versions, --list-loader-versions.");
    return app;
}

namespace {

// What a first argument may be besides a subcommand's name, and the name it stands for. The
// hidden spellings are not suggested.
struct Rename {
    // Compared with the whole first argument, dashes included.
    const char* from;
    const char* to;
    // Affects the suggestions alone; normalize_arguments accepts a hidden spelling like the
    // others.
    bool hidden;
};
// Several spellings may lead to one name, but each "to" has to be the name of a subcommand in
// build_command. The order here is the order in which subcommand_flags, and so the completion,
// lists them.
constexpr Rename RENAMES[] = {
    {"--client", "client", false},
    {"--mmc", "mmc", false},
    {"--prism", "mmc", false},
    {"--server", "server", false},
    {"--list-game-versions", "game-versions", false},
    {"--list-minecraft-versions", "game-versions", true},
    {"minecraft-versions", "game-versions", true},
    {"--list-loader-versions", "loader-versions", false},
};

} // namespace

std::vector<std::string> subcommand_flags() {
    std::vector<std::string> out;
    // The "--" test matters to the fish completion, which cuts the first two characters off each
    // of these flags.
    for (const auto& rename : RENAMES)
        if (!rename.hidden && std::string_view(rename.from).starts_with("--")) out.emplace_back(rename.from);
    return out;
}

std::vector<std::string> normalize_arguments(std::vector<std::string> args) {
    // front() below needs an element.
    if (args.empty()) return args;
    if (args.front() == "help") {
        // "help [subcommand...]" shows the help of the named subcommand.
        args.erase(args.begin());
        // "help server run" becomes "server run --help", and a bare "help" becomes "--help". The
        // second pass then renames the new first argument, so "help --prism" ends as "mmc --help".
        // Each pass drops one leading "help", so the recursion ends.
        args.push_back("--help");
        return normalize_arguments(std::move(args));
    }
    // Only the first argument is looked at; the same word further along is left for the parser.
    for (const auto& [from, to, hidden] : RENAMES) {
        if (args.front() == from) {
            args.front() = to;
            break;
        }
    }
    return args;
}

std::shared_ptr<CLI::Formatter> make_formatter() { return std::make_shared<UsageFormatter>(); }

// An option that was not given yields its default_str, or an empty string if it has none.
std::string text_value(const CLI::App& app, const std::string& name) { return option(app, name).as<std::string>(); }

// Compares exactly, which fits options checked by boolean_value; for another option, text other
// than "true" reads as false.
bool bool_value(const CLI::App& app, const std::string& name) { return text_value(app, name) == "true"; }

// Counts what was typed, so a default does not make this true.
bool flag_value(const CLI::App& app, const std::string& name) { return option(app, name).count() > 0; }

} // namespace brenmar::ui::cli
