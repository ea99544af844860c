#include "log.hpp"
#include "process.hpp"
#include "ui/cli.hpp"
#include "ui/gui.hpp"
#include "version.hpp"

int main(int argc, char** argv) {
    brenmar::process::prepare();
    brenmar::ui::cli::apply_log_flags(argc, argv);
    brenmar::log::init();
    brenmar::log::get(brenmar::log::ROOT).info("Brenmar Installer v{}", brenmar::VERSION);
    if (argc > 1) return brenmar::ui::cli::run(argc, argv);
    if (!brenmar::ui::gui::create_window()) return 0;
    return brenmar::ui::cli::run(argc, argv);
}
