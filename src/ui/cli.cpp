#include "ui/cli.hpp"

#include "version.hpp"

#include <CLI/CLI.hpp>

// Placeholder until the full command tree lands.
namespace brenmar::ui::cli {
int run(int argc, char** argv) {
    CLI::App app{"Installs the Brenmar loader", "brenmar-installer"};
    app.set_version_flag("-V,--version", std::string("brenmar-installer ") + VERSION);
    app.require_subcommand(0, 1);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    if (argc <= 1) {
        std::cerr << app.help();
        return 2;
    }
    return 0;
}
} // namespace brenmar::ui::cli
