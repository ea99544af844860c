#include "log.hpp"
#include "net/http.hpp"
#include "process.hpp"
#include "ui/cli.hpp"
#include "ui/gui.hpp"
#include "version.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

// Under a sanitizer the exit handlers do its checks (leaks, a summary of data races).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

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
    // A command-line run then ends without the exit handlers, which only free what the process
    // holds (OpenSSL's and libcurl's state above all), some half a millisecond the user would wait
    // for: no thread is left, every file of the run is closed and in place, and what standard
    // output and the log hold is written here. The window's run keeps them (its desktop helper
    // waits in one).
    if (argc > 1 && !SANITIZED) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
