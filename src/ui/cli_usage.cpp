#include "ui/cli_usage.hpp"

#include "text.hpp"
#include "ui/cli.hpp"

#include <algorithm>

namespace brenmar::ui::cli {

namespace {

const CLI::App* subcommand_named(const CLI::App& app, const std::string& name) {
    auto found = app.get_subcommands([&](const CLI::App* sub) { return sub->check_name(name); });
    return found.empty() ? nullptr : found.front();
}

std::vector<const CLI::App*> subcommands(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// The option spelt name (with its dashes) in app itself, or nullptr.
const CLI::Option* option_named(const CLI::App& app, const std::string& name) {
    for (const CLI::Option* opt : app.get_options())
        if (opt->check_name(name)) return opt;
    return nullptr;
}

// Every spelling of app's options, long and short, with their dashes.
std::vector<std::string> spellings(const CLI::App& app) {
    std::vector<std::string> out;
    for (const CLI::Option* opt : app.get_options()) {
        for (const auto& s : opt->get_snames()) out.push_back("-" + s);
        for (const auto& l : opt->get_lnames()) out.push_back("--" + l);
    }
    return out;
}

// A subcommand anywhere below app (depth first) that has the option.
const CLI::App* owner_below(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : subcommands(app)) {
        if (option_named(*sub, name)) return sub;
        if (const CLI::App* deeper = owner_below(*sub, name)) return deeper;
    }
    return nullptr;
}

// The subcommand path of app ("server run"), without the program.
std::string path_of(const CLI::App* app) {
    std::string path;
    for (; app && app->get_parent(); app = app->get_parent()) path = app->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

std::string did_you_mean(const std::string& value, const std::vector<std::string>& candidates) {
    auto near = text::nearest(value, candidates, std::max<std::size_t>(2, value.size() / 3));
    return near.empty() ? std::string() : "; did you mean " + near.front() + "?";
}

} // namespace

std::optional<UsageProblem> check_usage(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* current = &app;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (arg.size() > 1 && arg[0] == '-') {
            // "--name=value", "-zvalue" and "-z value" all name the option by its head.
            std::string name = arg.substr(0, arg.find('='));
            bool attached = name.size() != arg.size();
            if (name[1] != '-' && name.size() > 2) {
                name = name.substr(0, 2);
                attached = true;
            }
            const CLI::Option* opt = nullptr;
            for (const CLI::App* a = current; a && !opt; a = a->get_parent()) {
                opt = option_named(*a, name);
                if (opt && a != current) {
                    // The parent's options go before its subcommand; the help flag is everyone's.
                    if (name == "-h" || name == "--help") break;
                    return UsageProblem{name + " belongs to " + path_of(a) + ", before " + current->get_name(),
                                        path_of(current)};
                }
            }
            if (opt) {
                if (!attached && opt->get_items_expected_max() > 0) ++i; // its value
                continue;
            }
            if (const CLI::App* owner = owner_below(app, name))
                return UsageProblem{name + " belongs to " + path_of(owner), path_of(current)};
            return UsageProblem{"unknown option " + name + did_you_mean(name, spellings(*current)), path_of(current)};
        }
        if (const CLI::App* sub = subcommand_named(*current, arg)) {
            current = sub;
            continue;
        }
        std::vector<std::string> names;
        for (const CLI::App* sub : subcommands(*current)) {
            names.push_back(sub->get_name());
            for (const auto& alias : sub->get_aliases()) names.push_back(alias);
        }
        if (!names.empty() && current == &app)
            return UsageProblem{"unknown subcommand " + arg + did_you_mean(arg, names), ""};
        // A value in a subcommand that takes no positional arguments.
        if (current->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty()) {
            std::string near = names.empty() ? std::string() : did_you_mean(arg, names);
            return UsageProblem{"unexpected argument " + arg + near, path_of(current)};
        }
    }
    return std::nullopt;
}

const std::string* unknown_help_topic(const CLI::App& app, const std::vector<std::string>& args) {
    if (args.empty() || args.front() != "help") return nullptr;
    std::vector<std::string> topic = normalize_arguments(args);
    topic.pop_back(); // the "--help" normalize_arguments put there
    const CLI::App* current = &app;
    for (std::size_t i = 0; i < topic.size(); ++i) {
        current = subcommand_named(*current, topic[i]);
        if (!current) return &args[std::min(i + 1, args.size() - 1)];
    }
    return nullptr;
}

std::string command_of(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* current = &app;
    for (const auto& arg : args)
        if (const CLI::App* sub = subcommand_named(*current, arg)) current = sub;
    return path_of(current);
}

std::string help_pointer(const std::string& command) {
    return "Run with " + (command.empty() ? std::string() : command + " ") + "--help for more information.";
}

} // namespace brenmar::ui::cli
