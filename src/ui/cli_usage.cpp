#include "ui/cli_usage.hpp"

#include "ui/cli_command.hpp"
#include "util/string.hpp"

#include <algorithm>

namespace brenmar::ui::cli {

namespace {

// Looks one level below app only, so the words of "server run" have to be resolved one after the
// other. check_name matches aliases as well as the name.
const CLI::App* subcommand_named(const CLI::App& app, const std::string& name) {
    auto found = app.get_subcommands([&](const CLI::App* sub) { return sub->check_name(name); });
    return found.empty() ? nullptr : found.front();
}

// The filter matters even though it accepts everything: without one, CLI11 returns the subcommands
// that were parsed, not those that were declared.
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
        for (const auto& s : opt->get_snames())
            out.push_back("-" + s);
        for (const auto& l : opt->get_lnames())
            out.push_back("--" + l);
    }
    return out;
}

// Every subcommand below app (depth first, in the order declared) that has the option.
void owners_below(const CLI::App& app, const std::string& name, std::vector<const CLI::App*>& out) {
    for (const CLI::App* sub : subcommands(app)) {
        if (option_named(*sub, name)) out.push_back(sub);
        owners_below(*sub, name, out);
    }
}

// The subcommand path of app ("server run"), without the program.
std::string path_of(const CLI::App* app) {
    std::string path;
    // The walk goes upwards, so each name is put in front: "run" first, then "server run". It
    // stops at the app without a parent, which is why the program itself gives an empty path.
    for (; app && app->get_parent(); app = app->get_parent())
        path = app->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

std::vector<const CLI::App*> chain_of(const CLI::App* app) {
    std::vector<const CLI::App*> chain;
    for (; app; app = app->get_parent())
        chain.insert(chain.begin(), app);
    return chain;
}

// Steps through the tree from one subcommand to another.
std::size_t tree_distance(const CLI::App* from, const CLI::App* to) {
    auto a = chain_of(from), b = chain_of(to);
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common])
        ++common;
    return a.size() + b.size() - 2 * common;
}

// The edits that turn a into b, a swap of two neighbouring letters counting as one (the optimal
// string alignment distance): "rnu" is one slip from "run".
std::size_t typo_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The subcommands, nearest to from first: fewest steps through the tree, then one whose name is
// spelt much like from's (loader-versions for game-versions), then as declared.
void sort_nearest(std::vector<const CLI::App*>& owners, const CLI::App* from) {
    auto key = [from](const CLI::App* owner) {
        const std::string &a = from->get_name(), &b = owner->get_name();
        const bool alike = from->get_parent() && typo_distance(a, b) <= std::max(a.size(), b.size()) / 2;
        return std::pair(tree_distance(from, owner), !alike);
    };
    std::stable_sort(owners.begin(), owners.end(),
                     [&](const CLI::App* x, const CLI::App* y) { return key(x) < key(y); });
}

// "mmc", "client and mmc", "loader-versions, client, mmc and server".
std::string listed(const std::vector<const CLI::App*>& apps) {
    std::string out;
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (i > 0) out += i + 1 == apps.size() ? " and " : ", ";
        out += path_of(apps[i]);
    }
    return out;
}

std::string without_dashes(const std::string& spelling) {
    std::size_t start = spelling.find_first_not_of('-');
    return start == std::string::npos ? std::string() : spelling.substr(start);
}

// How far apart two spellings are, letter case aside, when one may be a slip for the other: one
// edit or a third of the letters at most, and never all of them (so a one-letter option is near only
// another case of itself, not every other letter). Nothing when they are further.
std::optional<std::size_t> slip_distance(const std::string& value, const std::string& candidate) {
    // An option is not a slip for a subcommand's name, nor a short option for a long one.
    if (value.starts_with('-') != candidate.starts_with('-') || value.starts_with("--") != candidate.starts_with("--"))
        return std::nullopt;
    const std::string a = util::ascii_lower(without_dashes(value)), b = util::ascii_lower(without_dashes(candidate));
    if (a.empty() || b.empty()) return std::nullopt;
    const std::size_t d = typo_distance(a, b);
    if (d > std::max<std::size_t>(1, a.size() / 3) || d >= std::min(a.size(), b.size())) return std::nullopt;
    return d;
}

// The candidate nearest to value: by spelling, or one of which value is a whole part of the name
// (--snapshots for --show-snapshots).
std::string nearest_spelling(const std::string& value, const std::vector<std::string>& candidates) {
    std::optional<std::size_t> best;
    std::string nearest;
    for (const auto& candidate : candidates) {
        if (auto d = slip_distance(value, candidate); d && (!best || *d < *best)) {
            best = d;
            nearest = candidate;
        }
    }
    if (best) return nearest;
    const std::string bare = without_dashes(value);
    if (bare.size() < 3) return {};
    for (const auto& candidate : candidates) {
        if (!candidate.starts_with("--")) continue;
        const std::string name = candidate.substr(2);
        if (name.ends_with("-" + bare) || name.starts_with(bare + "-") ||
            name.find("-" + bare + "-") != std::string::npos)
            return candidate;
    }
    return {};
}

// The result carries its own "; " in front and is empty when nothing is near, so callers can
// append it as it is or test it to see whether a suggestion was found.
std::string did_you_mean(const std::string& value, const std::vector<std::string>& candidates) {
    std::string near = nearest_spelling(value, candidates);
    return near.empty() ? std::string() : "; did you mean " + near + "?";
}

// Options of every subcommand but app itself: where a misspelt option of another one is found.
void spellings_below(const CLI::App& app, const CLI::App& except,
                     std::vector<std::pair<std::string, const CLI::App*>>& out) {
    for (const CLI::App* sub : subcommands(app)) {
        if (sub != &except)
            for (const auto& spelling : spellings(*sub))
                out.emplace_back(spelling, sub);
        // Descends even into the excepted subcommand: its own options are left out, those of its
        // children are not.
        spellings_below(*sub, except, out);
    }
}

// A value option given without its value, in words: "-m needs a value (VERSION): Minecraft version to use".
std::string missing_value(const std::string& name, const CLI::Option& opt) {
    std::string out = name + " needs a value";
    if (!opt.get_type_name().empty()) out += " (" + opt.get_type_name() + ")";
    if (!opt.get_description().empty()) out += ": " + opt.get_description();
    return out;
}

// A word of the command line as a message names it: an empty one as "".
std::string named(const std::string& arg) { return arg.empty() ? "\"\"" : arg; }

// The option spelt name in app or one of its parents.
const CLI::Option* option_in_reach(const CLI::App& app, const std::string& name) {
    for (const CLI::App* a = &app; a; a = a->get_parent())
        if (const CLI::Option* opt = option_named(*a, name)) return opt;
    return nullptr;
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
                if (!attached && opt->get_items_expected_max() > 0) {
                    // Its value: missing at the end, or where the next word is an option itself.
                    if (i + 1 >= args.size() || option_in_reach(*current, args[i + 1].substr(0, args[i + 1].find('='))))
                        return UsageProblem{missing_value(name, *opt), path_of(current)};
                    ++i;
                }
                continue;
            }
            std::vector<const CLI::App*> owners;
            owners_below(app, name, owners);
            if (!owners.empty()) {
                sort_nearest(owners, current);
                return UsageProblem{name + " belongs to " + listed(owners), path_of(current)};
            }
            std::vector<std::string> here = spellings(*current);
            // At the top, a subcommand may be named by a long flag.
            if (current == &app)
                for (const std::string& flag : subcommand_flags())
                    here.push_back(flag);
            if (std::string near = did_you_mean(name, here); !near.empty())
                return UsageProblem{"unknown option " + name + near, path_of(current)};
            // A near spelling of another subcommand's option.
            std::vector<std::pair<std::string, const CLI::App*>> elsewhere;
            spellings_below(app, *current, elsewhere);
            std::vector<std::string> names;
            for (const auto& [spelling, owner] : elsewhere)
                names.push_back(spelling);
            if (std::string near = nearest_spelling(name, names); !near.empty()) {
                std::vector<const CLI::App*> owners;
                for (const auto& [spelling, owner] : elsewhere)
                    if (spelling == near && std::find(owners.begin(), owners.end(), owner) == owners.end())
                        owners.push_back(owner);
                sort_nearest(owners, current);
                return UsageProblem{"unknown option " + name + "; did you mean " + near + " (of " + listed(owners) +
                                        ")?",
                                    path_of(current)};
            }
            return UsageProblem{"unknown option " + name, path_of(current)};
        }
        if (const CLI::App* sub = subcommand_named(*current, arg)) {
            current = sub;
            continue;
        }
        std::vector<std::string> names;
        for (const CLI::App* sub : subcommands(*current)) {
            names.push_back(sub->get_name());
            for (const auto& alias : sub->get_aliases())
                names.push_back(alias);
        }
        if (!names.empty() && current == &app)
            return UsageProblem{"unknown subcommand " + named(arg) + did_you_mean(arg, names), ""};
        // A value in a subcommand that takes no positional arguments.
        if (current->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty()) {
            std::string near = names.empty() ? std::string() : did_you_mean(arg, names);
            return UsageProblem{"unexpected argument " + named(arg) + near, path_of(current)};
        }
    }
    return std::nullopt;
}

std::optional<UsageProblem> unknown_help_topic(const CLI::App& app, const std::vector<std::string>& args) {
    if (args.empty() || args.front() != "help") return std::nullopt;
    std::vector<std::string> topic = normalize_arguments(args);
    topic.pop_back(); // the "--help" normalize_arguments put there
    const CLI::App* current = &app;
    for (std::size_t i = 0; i < topic.size(); ++i) {
        const CLI::App* sub = subcommand_named(*current, topic[i]);
        if (!sub) {
            // As given, before a long flag was turned into its subcommand's name.
            const std::string& word = args[std::min(i + 1, args.size() - 1)];
            std::vector<std::string> names;
            for (const CLI::App* s : subcommands(*current)) {
                names.push_back(s->get_name());
                for (const auto& alias : s->get_aliases())
                    names.push_back(alias);
            }
            if (current == &app)
                for (const std::string& flag : subcommand_flags())
                    names.push_back(flag);
            return UsageProblem{"unknown subcommand " + word + did_you_mean(word, names), path_of(current)};
        }
        current = sub;
    }
    return std::nullopt;
}

// Words that name no subcommand at the place reached are passed over, so a path comes out even for
// arguments that have a mistake in them.
std::string command_of(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* current = &app;
    for (const auto& arg : args)
        if (const CLI::App* sub = subcommand_named(*current, arg)) current = sub;
    return path_of(current);
}

std::string help_pointer(const std::string& program, const std::string& command) {
    return "Run '" + program + " " + (command.empty() ? std::string() : command + " ") +
           "--help' for more information.";
}

std::optional<std::string> LogFlags::filter() const {
    if (quiet == verbose) return std::nullopt;
    return quiet ? "warn" : "debug";
}

std::string log_flags_conflict() { return "-q/--quiet and -v/--verbose cannot be used together"; }

LogFlags take_log_flags(const CLI::App& app, std::vector<std::string>& args) {
    // Every value option of the tree, to tell a flag from another option's value.
    std::vector<const CLI::Option*> valued;
    std::vector<const CLI::App*> todo{&app};
    while (!todo.empty()) {
        const CLI::App* a = todo.back();
        todo.pop_back();
        for (const CLI::Option* opt : a->get_options())
            if (opt->get_items_expected_max() > 0 && !opt->get_positional()) valued.push_back(opt);
        for (const CLI::App* sub : subcommands(*a))
            todo.push_back(sub);
    }
    LogFlags flags;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            kept.insert(kept.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (arg == "-q" || arg == "--quiet") {
            flags.quiet = true;
            continue;
        }
        if (arg == "-v" || arg == "--verbose") {
            flags.verbose = true;
            continue;
        }
        kept.push_back(arg);
        bool takes_value =
            std::any_of(valued.begin(), valued.end(), [&](const CLI::Option* opt) { return opt->check_name(arg); });
        if (takes_value && i + 1 < args.size()) kept.push_back(args[++i]);
    }
    args = std::move(kept);
    return flags;
}

} // namespace brenmar::ui::cli
