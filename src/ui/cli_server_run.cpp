/*
 * Chooses a Java for the server, installs and runs it, and turns the way Java ended into a message
 * and an exit status. The JavaEnd that run_server returns is what report_java_end takes; that call
 * closes the log, so it belongs after all other logging.
 */
#include "ui/cli_server_run.hpp"

#include "log.hpp"
#include "ui/cli_command.hpp"
#include "ui/cli_java.hpp"
#include "util/fd.hpp"

#include <fmt/format.h>

#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace brenmar::ui::cli {

namespace {

// "SIGKILL" for 9; the number alone for a signal without a name.
std::string signal_name(int signal) {
    const char* abbrev = ::sigabbrev_np(signal);
    return abbrev ? std::string("SIG") + abbrev : std::to_string(signal);
}

} // namespace

std::vector<std::string> split_java_args(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            // What follows the last space is a piece even when empty: "-Xmx2G " gives "-Xmx2G" and
            // "", and an empty text gives one empty piece.
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, space - start));
        start = space + 1;
    }
}

actions::server::JavaEnd run_server(const CLI::App& run, actions::selection::Installation installation) {
    // The Java is chosen, or refused, before anything is installed.
    const ServerJava options = server_java_options(*run.get_parent());
    const ServerJavaChoice chosen = choose_server_java(installation, options);
    // Copied before the moves below, since the callback needs the whole installation at a time
    // when its members may have been moved away.
    const actions::selection::Installation kept = installation;
    return actions::server::install_and_run(std::move(installation.version), installation.loader_type,
                                            std::move(installation.loader), std::move(installation.location),
                                            chosen.java.program, options.args,
                                            [&] { after_install(kept, chosen, options); });
}

int report_java_end(const actions::server::JavaEnd& end) {
    // The line is the run's last: threads still at work log nothing after it.
    log::end();
    // A nonzero signal takes precedence over the status: 9 reads "ended by signal 9 (SIGKILL)".
    std::string line = end.signal != 0
                           ? fmt::format("Java was ended by signal {} ({})", end.signal, signal_name(end.signal))
                           : fmt::format("Java ended with status {}", end.status);
    line += '\n';
    // The result is ignored on purpose: a closed stderr must not change the exit status.
    util::write_all_no_sigpipe(STDERR_FILENO, line);
    return end.exit_status();
}

} // namespace brenmar::ui::cli
