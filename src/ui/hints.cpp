#include "ui/hints.hpp"

namespace brenmar::ui {

namespace {

using Kind = InstallerError::Cause::Kind;

// The words for one kind of cause, as the window and as the command line say them; "{host}" stands
// for the host that failed.
struct Words {
    Kind kind;
    const char* window;
    const char* command_line;
};

constexpr const char* NETWORK = "Check your network connection or proxy settings (HTTPS_PROXY)";

constexpr Words TABLE[] = {
    {Kind::Connection, NETWORK, NETWORK},
    {Kind::Stalled, NETWORK, NETWORK},
    {Kind::TrustStore,
     "The trusted certificates could not be read. Check that SSL_CERT_FILE and SSL_CERT_DIR, when set, name a "
     "readable file of PEM certificates and a folder of them.",
     nullptr},
    {Kind::Certificate,
     "The certificate of {host} is not trusted here or names another host. If a proxy or your organisation signs "
     "the connections, point SSL_CERT_FILE at its certificate authority (a PEM file).",
     nullptr},
    {Kind::NoProfiles, "Start the official launcher once, or install without a profile (untick Generate Profile)",
     "Start the official launcher once, or install without a profile (-p false)"},
    {Kind::NoSpace, "Free some space there, or choose another folder",
     "Free some space there, or choose another folder with --dir"},
    {Kind::InstanceExists, "Choose another folder, or tick Generate Instance Zip to write an instance zip instead",
     "Choose another folder with --dir, or write an instance zip instead (-z true)"},
};

} // namespace

std::string hint_for(const InstallerError::Cause& cause, FrontEnd front) {
    for (const Words& words : TABLE) {
        if (words.kind != cause.kind) continue;
        // A front end without words of its own says what the window says.
        std::string text = front == FrontEnd::CommandLine && words.command_line ? words.command_line : words.window;
        if (auto at = text.find("{host}"); at != std::string::npos)
            text.replace(at, 6, cause.host.empty() ? "the server" : cause.host);
        return text;
    }
    return {};
}

std::string hint_for(const InstallerError& error, FrontEnd front) {
    return error.hint.empty() ? hint_for(error.cause, front) : error.hint;
}

} // namespace brenmar::ui
