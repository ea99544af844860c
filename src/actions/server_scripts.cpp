/*
 * Renders two texts from one Server description, a shell start script and a systemd unit that
 * launches it, and stores them in the server folder. write ties the steps together: it renders the
 * unit before it touches the disk, then stores the script and, when asked, the unit. Every value
 * is escaped for whatever will parse it, with single quotes for the shell and doubled percent
 * signs for systemd. The functions that build text write no files and can be called on their own.
 */
#include "actions/server_scripts.hpp"

#include "actions/paths.hpp"
#include "errors.hpp"
#include "log.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <pwd.h>
#include <unistd.h>

namespace brenmar::actions::server_scripts {

namespace fs = std::filesystem;

namespace {

// One word for the shell, whatever it holds: in single quotes, each ' written as '\''.
std::string shell_word(std::string_view word) {
    // Nothing expands inside single quotes, so only the quote itself needs care: it's becomes
    // 'it'\''s'. An empty word becomes '', which still counts as one argument.
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Text a comment line may hold: no line breaks or other control characters.
std::string comment_text(std::string_view text) { return text::printable(text::lossy_utf8(std::string(text))); }

// Tells whether text can stand as a unit setting's value. Inner spaces pass; an empty value, a
// space at either end or a control character does not.
bool unit_safe(std::string_view text) {
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    // Without the cast, UTF-8 bytes above 0x7f would be negative where char is signed, and would
    // be refused as control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return true;
}

// A path as a unit setting holds it, checked: systemd expands "%" specifiers in it.
std::string unit_path(const fs::path& path) {
    // A line break in a path would end the setting and start another line of the unit, so such a
    // path is refused, not escaped.
    const std::string& text = path.native();
    if (!unit_safe(text) || !text::is_valid_utf8(text))
        throw InstallerError(fmt::format("The path \"{}\" cannot be written in a systemd unit: it holds control "
                                         "characters, white space at an end or bytes that are not UTF-8",
                                         text::printable(text)));
    // /srv/50%/mc comes out as /srv/50%%/mc, which systemd reads back as the real path.
    std::string out;
    for (char c : text)
        out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

// The ExecStart command that runs the script: the script itself, quoted, with "%" kept from
// expansion. systemd refuses a program path holding quotes or a backslash; such a script is
// given to /bin/sh as an argument instead, where "$" must be kept from expansion too.
std::string exec_start(const fs::path& script) {
    const std::string path = unit_path(script);
    if (path.find_first_of("'\"\\") == std::string::npos) return "\"" + path + "\"";
    // The percent signs are already doubled here. A script at /srv/a"b$c/start.sh gives /bin/sh
    // "/srv/a\"b$$c/start.sh".
    std::string out = "/bin/sh \"";
    for (char c : path) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

} // namespace

std::string start_script(const Server& server) {
    // Each argument is quoted by itself, so one that holds spaces stays one argument. Only "$@" is
    // left for the shell to expand: with -Xmx2G the line reads exec '/usr/bin/java' '-Xmx2G' -jar
    // '/srv/mc/launch.jar' nogui "$@".
    std::string command = "exec " + shell_word(server.java.native());
    for (const std::string& arg : server.args)
        command += " " + shell_word(arg);
    command += " -jar " + shell_word(server.launch_jar.native()) + " nogui \"$@\"";
    // When cd fails the script ends with 1, so Java never starts in whatever folder the caller was
    // in.
    return fmt::format(
        "#!/bin/sh\n"
        "# Written by brenmar-installer: starts the {} in its folder as\n"
        "# `brenmar-installer server run` does. Arguments given to this script go to the server.\n"
        "# exec: Java takes this process's place, so that signals (Ctrl-C, a stop by systemd) reach it.\n"
        "cd {} || exit 1\n"
        "{}\n",
        comment_text(server.description), shell_word(server.folder.native()), command);
}

std::string systemd_unit(const Server& server, const fs::path& script, const std::optional<std::string>& user) {
    // Description expands specifiers too, so its percent signs are doubled after the text has been
    // made printable.
    std::string description;
    for (char c : comment_text(server.description + " in " + text::lossy_utf8(server.folder.string())))
        description += c == '%' ? std::string("%%") : std::string(1, c);
    // A name that is missing, or that holds a percent sign, a double quote or anything unit_safe
    // refuses, becomes a commented-out hint. The unit then has no User setting, and a system
    // service without one runs as root.
    std::string account = user && unit_safe(*user) && user->find_first_of("%\"") == std::string::npos
                              ? "User=" + *user + "\n"
                              : "# User=minecraft (an account of its own that owns the folder is safer than root)\n";
    return fmt::format("# Written by brenmar-installer. To run the server with the system, link it into systemd\n"
                       "# and start it:\n"
                       "#   systemctl link {0}\n"
                       "#   systemctl enable --now {1}\n"
                       "[Unit]\n"
                       "Description={2}\n"
                       "Wants=network-online.target\n"
                       "After=network-online.target\n"
                       "\n"
                       "[Service]\n"
                       "Type=simple\n"
                       "{3}"
                       "WorkingDirectory={4}\n"
                       "ExecStart={5}\n"
                       "# Java ends with 143 when systemd stops it with SIGTERM, once the server has saved.\n"
                       "SuccessExitStatus=143\n"
                       "Restart=on-failure\n"
                       "RestartSec=10\n"
                       "NoNewPrivileges=true\n"
                       "ProtectSystem=full\n"
                       "PrivateTmp=true\n"
                       "\n"
                       "[Install]\n"
                       "WantedBy=multi-user.target\n",
                       comment_text((server.folder / UNIT).string()), UNIT, description, account,
                       unit_path(server.folder), exec_start(script));
}

// Looks up the name of the effective user. Root and an id without a name both give nullopt, which
// systemd_unit turns into its commented hint.
std::optional<std::string> unit_user() {
    uid_t uid = ::geteuid();
    if (uid == 0) return std::nullopt;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no figure to give; 16384 bytes are used then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // An id without an account entry is not an error to getpwuid_r: it returns 0 and leaves found
    // null, so both are tested.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    // pw_name points into buffer, so the name is copied out before buffer is destroyed.
    return std::string(found->pw_name);
}

std::vector<fs::path> write(const Server& server, bool unit) {
    auto& log = log::get(log::SERVER);
    const fs::path script = server.folder / START_SCRIPT;
    // The unit's text is made first: a path it cannot hold fails before anything is written.
    std::optional<std::string> unit_text;
    if (unit) unit_text = systemd_unit(server, script, unit_user());
    // The script needs its execute bits because the unit normally names it as the program itself.
    // If writing the unit fails afterwards, the script stays in place.
    paths::write_atomic(script, start_script(server), 0755);
    log.info("Wrote {}", text::lossy_utf8(script.string()));
    std::vector<fs::path> written{script};
    if (unit_text) {
        const fs::path file = server.folder / UNIT;
        paths::write_atomic(file, *unit_text);
        log.info("Wrote {}; link it into systemd with: systemctl link {}", text::lossy_utf8(file.string()),
                 text::lossy_utf8(file.string()));
        written.push_back(file);
    }
    return written;
}

} // namespace brenmar::actions::server_scripts
