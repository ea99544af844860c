/*
 * Writes the zsh and fish completion scripts as text from the program's CLI11 command tree. The
 * tree is first copied into plain structures, and both writers work from those, so CLI11's details
 * stay in the reading step. The path of a subcommand, such as "server run", ties each script
 * together: in zsh it becomes a function name, and in fish it is what the script works out from
 * the typed words and compares with the condition of each suggestion. The words after "help" get
 * paths of their own that start with "help", written by separate functions because they offer
 * subcommands but no options.
 */
#include "ui/cli_completion.hpp"

#include "ui/cli_command.hpp"
#include "util/string.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace brenmar::ui::cli {

namespace {

// What completion needs of an option.
struct OptionSpec {
    // Kept with their dashes, as the zsh specs need them; fish_lines cuts the dashes off again.
    std::vector<std::string> shorts; // "-d"
    std::vector<std::string> longs;  // "--dir"
    std::string description;
    bool takes_value = false;
    // DIR: folders; PATH: files; otherwise the fixed values, or none at all (a version).
    std::string type_name;
    // In the order the validator describes them.
    std::vector<std::string> values;
};

// A subcommand (or the program itself) with its options and the subcommands below it.
struct CommandSpec {
    // "server run"; empty for the program.
    std::string path;
    // Its name first, then its aliases.
    std::vector<std::string> names;
    std::string description;
    std::vector<OptionSpec> options;
    std::vector<CommandSpec> children;
};

// The values a validator allows, from CLI11's description of its set ("{true,false}").
std::vector<std::string> allowed_values(CLI::Option& option) {
    std::vector<std::string> out;
    CLI::Validator* validator = nullptr;
    // get_validator throws when the option has no validator at that index, which is the normal
    // case for a free value such as a directory. Only the first validator is looked at.
    try {
        validator = option.get_validator(0);
    } catch (const CLI::OptionNotFound&) {
        return out;
    }
    std::string set = validator ? validator->get_description() : "";
    // The size test comes first because front() and back() need a character. A description that is
    // not a set in braces gives no fixed values.
    if (set.size() < 2 || set.front() != '{' || set.back() != '}') return out;
    // For "{true,false}" the loop starts with "true,false": the comma at 4 gives "true" and leaves
    // "false", which has no comma, so it is taken whole and the rest becomes empty. "{}" gives
    // nothing. The views point into set, which has to outlive the loop.
    for (std::string_view rest = std::string_view(set).substr(1, set.size() - 2); !rest.empty();) {
        auto comma = rest.find(',');
        out.emplace_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return out;
}

// Copies one app and, by recursion, the subcommands below it. The program has an empty path, so
// its children are called "server" and not " server", and the next level becomes "server run".
CommandSpec describe(CLI::App& app, const std::string& path) {
    CommandSpec spec;
    spec.path = path;
    // The real name has to stay first: the paths under "help" are built from names.front() and
    // must match the ones made from get_name().
    spec.names.push_back(app.get_name());
    for (const auto& alias : app.get_aliases())
        spec.names.push_back(alias);
    spec.description = app.get_description();
    for (CLI::Option* option : app.get_options()) {
        // Options without a group are hidden from the help, and so from completion.
        if (option->get_positional() || option->get_group().empty()) continue;
        OptionSpec o;
        for (const auto& name : option->get_snames())
            o.shorts.push_back("-" + name);
        for (const auto& name : option->get_lnames())
            o.longs.push_back("--" + name);
        o.description = option->get_description();
        // A flag expects no values, so its maximum is 0.
        o.takes_value = option->get_expected_max() > 0;
        // CLI11 adds the validator's set after a colon ("VALUE:{true,false}").
        o.type_name = option->get_type_name().substr(0, option->get_type_name().find(':'));
        o.values = allowed_values(*option);
        spec.options.push_back(std::move(o));
    }
    // The filter leaves out hidden subcommands, and it is needed for another reason: without one,
    // CLI11 returns the subcommands that were parsed, and this tree need not have been.
    for (CLI::App* sub : app.get_subcommands([](CLI::App* s) { return !s->get_group().empty(); }))
        spec.children.push_back(describe(*sub, path.empty() ? sub->get_name() : path + " " + sub->get_name()));
    return spec;
}

// The program's tree, and the long flags that stand for a subcommand in its place with the
// subcommand each names.
struct Tree {
    CommandSpec root;
    // For example {"--prism", "mmc"}.
    std::vector<std::pair<std::string, std::string>> flags;
};

Tree read_tree(CLI::App& app) {
    Tree tree{describe(app, ""), {}};
    // Asks the function that rewrites real command lines, so the completion and the parser agree
    // on what a flag stands for. It gets one argument and returns one, so front() is valid.
    for (const auto& flag : subcommand_flags())
        tree.flags.emplace_back(flag, normalize_arguments({flag}).front());
    return tree;
}

// Looks one level down, at names and aliases alike. The result points into command and is valid
// while that tree is unchanged; it is null when nothing matches, and the callers then leave the
// flag out.
const CommandSpec* child_named(const CommandSpec& command, const std::string& name) {
    for (const auto& child : command.children)
        for (const auto& n : child.names)
            if (n == name) return &child;
    return nullptr;
}

// Every spelling of every option that takes a value, once each.
std::vector<std::string> value_options(const CommandSpec& command, std::vector<std::string> out = {}) {
    for (const auto& option : command.options) {
        if (!option.takes_value) continue;
        for (const auto* names : {&option.shorts, &option.longs})
            for (const auto& name : *names)
                if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    }
    // The list is handed down and back, so "-d" of client, mmc and server is kept once. The
    // subcommand is not recorded with a spelling, so a spelling has to take a value throughout the
    // tree or nowhere in it.
    for (const auto& child : command.children)
        out = value_options(child, std::move(out));
    return out;
}

// Each step from one subcommand to the next: the path before, a word, and the path it leads to.
struct Step {
    // For example {"server", "run", "server run"}. An alias leads to the same path as the name:
    // {"", "prism", "mmc"}.
    std::string from, word, to;
};

void collect_steps(const CommandSpec& command, std::vector<Step>& out) {
    for (const auto& child : command.children) {
        for (const auto& name : child.names)
            out.push_back({command.path, name, child.path});
        collect_steps(child, out);
    }
}

std::vector<Step> steps(const Tree& tree) {
    std::vector<Step> out;
    collect_steps(tree.root, out);
    // The long flags stand in for a subcommand directly after the program name, so they start from
    // the empty path.
    for (const auto& [flag, name] : tree.flags)
        if (const CommandSpec* child = child_named(tree.root, name)) out.push_back({"", flag, child->path});
    // "help [subcommand...]" names the subcommands the same way, to show their help.
    std::vector<Step> help;
    // {"", "server", "server"} gives {"help", "server", "help server"}, and {"server", "run",
    // "server run"} gives {"help server", "run", "help server run"}. Words that start with a dash
    // are left out. The results are gathered apart because adding to out during this loop would
    // invalidate its iterators.
    for (const auto& step : out)
        if (step.word.front() != '-')
            help.push_back({"help" + (step.from.empty() ? "" : " " + step.from), step.word, "help " + step.to});
    out.push_back({"", "help", "help"});
    out.insert(out.end(), help.begin(), help.end());
    return out;
}

constexpr const char* HELP_DESCRIPTION = "Show the help of a subcommand";

// --- zsh ---

// Inside single quotes.
std::string zsh_quoted(const std::string& text) { return "'" + util::replace_all(text, "'", "'\\''") + "'"; }

// Inside an _arguments description in brackets.
std::string zsh_bracketed(const std::string& text) {
    return util::replace_all(util::replace_all(text, "[", "\\["), "]", "\\]");
}

// The function for a subcommand path: "_brenmar_installer_server_run" (the file's own function,
// _brenmar-installer, starts the completion).
std::string zsh_function(const std::string& path) {
    return "_brenmar_installer" + (path.empty() ? "" : "_" + util::replace_all(path, " ", "_"));
}

// The tail of an _arguments spec, ":message:action". A directory gives ":DIR:_files -/", a fixed
// set ":VALUE:(true false)", and a version ":VERSION: ", where the single space tells zsh that a
// value is needed but there is nothing to offer. A flag adds nothing.
std::string zsh_action(const OptionSpec& option) {
    if (!option.takes_value) return "";
    if (option.type_name == "DIR") return ":" + option.type_name + ":_files -/";
    if (option.type_name == "PATH") return ":" + option.type_name + ":_files";
    std::string values;
    for (const auto& value : option.values)
        values += (values.empty() ? "" : " ") + value;
    return ":" + option.type_name + ":" + (values.empty() ? " " : "(" + values + ")");
}

// One spec line for each spelling, ending in a backslash so that the shell command goes on; the
// caller has to write something after the last one. top is set for the program alone and adds the
// long flags that name a subcommand.
std::string zsh_option_specs(const CommandSpec& command, const Tree* top) {
    std::string out;
    for (const auto& option : command.options) {
        // The list in parentheses names the spellings that are no longer offered once this one is
        // used: '(-d --dir)-d[Installation directory]:DIR:_files -/'.
        std::string exclusive;
        for (const auto* names : {&option.shorts, &option.longs})
            for (const auto& name : *names)
                exclusive += (exclusive.empty() ? "" : " ") + name;
        const std::string action = zsh_action(option), text = "[" + zsh_bracketed(option.description) + "]";
        for (const auto& name : option.shorts)
            out += "        " + zsh_quoted("(" + exclusive + ")" + name + text + action) + " \\\n";
        // A long option's value may also follow an "=".
        for (const auto& name : option.longs)
            out += "        " +
                   zsh_quoted("(" + exclusive + ")" + name + (option.takes_value ? "=" : "") + text + action) + " \\\n";
    }
    if (top)
        for (const auto& [flag, name] : top->flags)
            if (const CommandSpec* child = child_named(top->root, name))
                out += "        " + zsh_quoted(flag + "[" + zsh_bracketed(child->description) + "]") + " \\\n";
    return out;
}

// "_describe" entries: "name:description".
std::string zsh_command_list(const std::vector<const CommandSpec*>& commands, bool with_help) {
    // An alias gets an entry of its own with the same description. Each entry starts with a space,
    // so the list can directly follow the opening parenthesis.
    std::string out;
    for (const CommandSpec* command : commands)
        for (const auto& name : command->names)
            out += " " + zsh_quoted(name + ":" + command->description);
    if (with_help) out += " " + zsh_quoted(std::string("help:") + HELP_DESCRIPTION);
    return out;
}

// Writes the function for one subcommand, then those of its children. top is the tree for the
// program and null below it, because the word "help" and the long flags count only as the first
// argument. zsh looks functions up when they are called, so a parent may be written before the
// children it calls.
void zsh_command_function(const CommandSpec& command, const Tree* top, std::string& out) {
    const bool branches = !command.children.empty();
    out += zsh_function(command.path) + "() {\n";
    // _arguments -C reports back through these variables; making them local keeps one level from
    // changing those of the level that called it.
    if (branches) out += "    local curcontext=$curcontext state line\n    typeset -A opt_args\n";
    out += "    _arguments" + std::string(branches ? " -C" : "") + " \\\n" + zsh_option_specs(command, top);
    // The first word sets the state "command", later ones the state "argument". The double colon
    // in '*::' also cuts the words down to those arguments, which is why the case below finds the
    // subcommand in words[1] at any depth.
    if (branches) out += "        '1: :->command' \\\n        '*:: :->argument' \\\n";
    // Ends the command that the spec lines kept open. The function returns here when _arguments
    // has added matches itself; otherwise a function with children goes on to the states.
    out += "        && return 0\n";
    if (branches) {
        std::vector<const CommandSpec*> children;
        for (const auto& child : command.children)
            children.push_back(&child);
        out += "    case $state in\n";
        out += "        (command)\n";
        out += "            local -a commands=(" + zsh_command_list(children, top != nullptr) + ")\n";
        out += "            _describe -t commands command commands\n";
        out += "            ;;\n";
        out += "        (argument)\n";
        out += "            case ${words[1]} in\n";
        // A name and its aliases share one branch: "(mmc|prism)" calls the function of mmc.
        for (const auto& child : command.children) {
            std::string names;
            for (const auto& name : child.names)
                names += (names.empty() ? "" : "|") + name;
            out += "                (" + names + ") " + zsh_function(child.path) + " ;;\n";
        }
        if (top) out += "                (help) " + zsh_function("help") + " ;;\n";
        out += "            esac\n";
        out += "            ;;\n";
        out += "    esac\n";
    }
    out += "}\n\n";
    for (const auto& child : command.children)
        zsh_command_function(child, nullptr, out);
}

// "help [subcommand...]": each word names a subcommand below the one before.
void zsh_help_function(const CommandSpec& command, const std::string& path, std::string& out) {
    // A subcommand without children has no further word to offer, so no function is written for
    // it. The dispatch below skips the same ones; the two tests have to agree, or the script would
    // call a function that does not exist.
    if (command.children.empty()) return;
    out += zsh_function(path) + "() {\n";
    out += "    local curcontext=$curcontext state line\n";
    out += "    _arguments -C '1: :->command' '*:: :->argument' && return 0\n";
    std::vector<const CommandSpec*> children;
    for (const auto& child : command.children)
        children.push_back(&child);
    out += "    case $state in\n";
    out += "        (command)\n";
    out += "            local -a commands=(" + zsh_command_list(children, false) + ")\n";
    out += "            _describe -t commands command commands\n";
    out += "            ;;\n";
    out += "        (argument)\n";
    out += "            case ${words[1]} in\n";
    for (const auto& child : command.children) {
        if (child.children.empty()) continue;
        std::string names;
        for (const auto& name : child.names)
            names += (names.empty() ? "" : "|") + name;
        // Built from the path the recursion below passes on, so "help server" leads to the
        // function _brenmar_installer_help_server.
        out += "                (" + names + ") " + zsh_function(path + " " + child.names.front()) + " ;;\n";
    }
    out += "            esac\n";
    out += "            ;;\n";
    out += "    esac\n";
    out += "}\n\n";
    for (const auto& child : command.children)
        zsh_help_function(child, path + " " + child.names.front(), out);
}

// --- fish ---

std::string fish_quoted(const std::string& text) {
    // Backslashes are doubled first; the other way round, the backslash put before a quote would
    // be doubled as well and the quote would end the string.
    return "'" + util::replace_all(util::replace_all(text, "\\", "\\\\"), "'", "\\'") + "'";
}

// Quoted twice because fish reads it twice: once as the argument of -n and again when it runs the
// condition. For "server run" the result is '__brenmar_installer_in \'server run\''. The inner
// quotes also keep the program's empty path as an argument.
std::string fish_condition(const std::string& path) {
    return fish_quoted("__brenmar_installer_in " + fish_quoted(path));
}

void fish_lines(const CommandSpec& command, const Tree& tree, std::string& out) {
    // The condition asks for exactly this path, so the options of server are no longer offered
    // after "server run".
    const std::string head = "complete -c brenmar-installer -n " + fish_condition(command.path);
    for (const auto& child : command.children)
        for (const auto& name : child.names)
            out += head + " -a " + fish_quoted(name) + " -d " + fish_quoted(child.description) + "\n";
    if (command.path.empty()) {
        out += head + " -a help -d " + fish_quoted(HELP_DESCRIPTION) + "\n";
        // fish takes a long option's name without its dashes, so "--client" is passed as "client".
        for (const auto& [flag, name] : tree.flags)
            if (const CommandSpec* child = child_named(tree.root, name))
                out += head + " -l " + flag.substr(2) + " -d " + fish_quoted(child->description) + "\n";
    }
    for (const auto& option : command.options) {
        std::string line = head;
        for (const auto& name : option.shorts)
            line += " -s " + name.substr(1);
        for (const auto& name : option.longs)
            line += " -l " + name.substr(2);
        if (option.takes_value) {
            if (option.type_name == "DIR") {
                // -x asks for a value and turns file names off, and -a offers directories instead.
                // The single quotes put the command in the script as text, to be run at completion
                // time on the word being typed.
                line += " -x -a '(__fish_complete_directories (commandline -ct))'";
            } else if (option.type_name == "PATH") {
                // -F turns file names back on, against the script's general "complete -f".
                line += " -r -F";
            } else {
                std::string values;
                for (const auto& value : option.values)
                    values += (values.empty() ? "" : " ") + value;
                // A value is required and file names are off. The fixed values, if there are any,
                // go in as one list with spaces, 'true false'; for a version nothing is offered.
                line += " -x";
                if (!values.empty()) line += " -a " + fish_quoted(values);
            }
        }
        out += line + " -d " + fish_quoted(option.description) + "\n";
    }
    for (const auto& child : command.children)
        fish_lines(child, tree, out);
}

// Suggests the words after "help". The paths built here have to equal those steps() gives for
// "help", since the condition compares the two as text.
void fish_help_lines(const CommandSpec& command, const std::string& path, std::string& out) {
    for (const auto& child : command.children) {
        for (const auto& name : child.names)
            out += "complete -c brenmar-installer -n " + fish_condition(path) + " -a " + fish_quoted(name) + " -d " +
                   fish_quoted(child.description) + "\n";
        fish_help_lines(child, path + " " + child.names.front(), out);
    }
}

} // namespace

std::string zsh_completion(CLI::App& app) {
    const Tree tree = read_tree(app);
    // "#compdef" has to stay the first line: zsh's completion system reads it there to learn which
    // command the file serves.
    std::string out = "#compdef brenmar-installer\n"
                      "# zsh completion for brenmar-installer, written from the program's command tree when it is "
                      "built:\n"
                      "# subcommands and their other names, the options of each, and the values of those that take a\n"
                      "# fixed set. Game and loader versions are not offered: they would need the network.\n\n";
    // The one call that passes the tree, which marks this function as the program's own.
    zsh_command_function(tree.root, &tree, out);
    zsh_help_function(tree.root, "help", out);
    out += "_brenmar-installer() {\n";
    out += "    # A subcommand named by its long flag is completed as the subcommand.\n";
    out += "    case ${words[2]} in\n";
    // words[1] is the program, so words[2] is the first argument. It is replaced once the cursor
    // is past it, so "--prism -d" completes like "mmc -d", while a flag still being typed is
    // completed as a flag.
    for (const auto& [flag, name] : tree.flags)
        out += "        (" + flag + ") (( CURRENT > 2 )) && words[2]=" + name + " ;;\n";
    out += "    esac\n";
    out += "    " + zsh_function("") + "\n";
    out += "}\n\n";
    // On first use zsh runs the whole file as the body of the function, and the lines above only
    // define things; this call is what completes that first time.
    out += "_brenmar-installer \"$@\"\n";
    return out;
}

std::string fish_completion(CLI::App& app) {
    const Tree tree = read_tree(app);
    std::string out = "# fish completion for brenmar-installer, written from the program's command tree when it is "
                      "built:\n"
                      "# subcommands and their other names, the options of each, and the values of those that take a\n"
                      "# fixed set. Game and loader versions are not offered: they would need the network.\n\n";
    out += "# The subcommand the words before the cursor name (\"server run\"); empty for none.\n";
    out += "function __brenmar_installer_command\n";
    out += "    set -l command ''\n";
    out += "    set -l skip 0\n";
    // The finished words before the cursor, without the program's name. For "server -m 1.20.1 run"
    // the command becomes "server", -m sets skip, 1.20.1 is passed over, and "server:run" then
    // makes it "server run".
    out += "    for token in (commandline -opc)[2..-1]\n";
    out += "        if test $skip = 1\n";
    out += "            set skip 0\n";
    out += "            continue\n";
    out += "        end\n";
    std::string values;
    // Matches the option as a word of its own. In "--dir=x" the value is part of the same word, so
    // nothing matches and the next word is rightly not skipped.
    for (const auto& name : value_options(tree.root))
        values += " " + fish_quoted(name);
    out += "        # An option's value is no subcommand.\n";
    out += "        switch $token\n";
    out += "            case" + values + "\n";
    out += "                set skip 1\n";
    out += "                continue\n";
    out += "        end\n";
    // The path so far and the new word are matched together, so "run" counts after server but not
    // at the start, where the text is ":run". A word without a case leaves the command as it was.
    out += "        switch \"$command:$token\"\n";
    for (const auto& step : steps(tree)) {
        out += "            case " + fish_quoted(step.from + ":" + step.word) + "\n";
        out += "                set command " + fish_quoted(step.to) + "\n";
    }
    out += "        end\n";
    out += "    end\n";
    out += "    echo $command\n";
    out += "end\n\n";
    out += "function __brenmar_installer_in\n";
    out += "    set -l command (__brenmar_installer_command)\n";
    // Both sides are quoted so that an empty path is still an argument of test; this is how the
    // program's own suggestions are matched.
    out += "    test \"$command\" = \"$argv[1]\"\n";
    out += "end\n\n";
    out += "# No file names but where an option takes one.\n";
    out += "complete -c brenmar-installer -f\n";
    fish_lines(tree.root, tree, out);
    // Starts from "help", the path that steps() gives to that word.
    fish_help_lines(tree.root, "help", out);
    return out;
}

} // namespace brenmar::ui::cli
