#include "log.hpp"
#include "net/http.hpp"
#include "process.hpp"
#include "ui/cli.hpp"
#include "ui/gui.hpp"
#include "version.hpp"

namespace {

int run(int argc, char** argv) {
    if (argc > 1) return brenmar::ui::cli::run(argc, argv);
    auto window = brenmar::ui::gui::create_window();
    if (!window.error) return window.status;
    return brenmar::ui::cli::run(argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    brenmar::process::prepare();
    // Whatever start-up sets for the run (the log filter of -q and -v) is set before the first
    // thread, the signal watcher, exists.
    brenmar::ui::cli::apply_log_flags(argc, argv);
    brenmar::process::start_watching();
    brenmar::log::init();
    brenmar::log::get(brenmar::log::ROOT).info("Brenmar Installer v{}", brenmar::VERSION);
    int status = run(argc, argv);
    // However the run ended, its requests still under way are cancelled and every thread that
    // uses libcurl or OpenSSL has ended before the exit handlers tear those libraries down.
    brenmar::net::shut_down();
    brenmar::process::stop_watching();
    return status;
}
