// Writes the zsh and the fish completion of the program from its command tree; run by the build,
// so that the completions cannot fall behind the tree.

#include "ui/cli_command.hpp"
#include "ui/cli_completion.hpp"

#include <cstdio>
#include <fstream>

namespace {

bool write(const char* path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::fprintf(stderr, "cannot write %s\n", path);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ZSH-FILE FISH-FILE\n", argv[0]);
        return 2;
    }
    auto tree = brenmar::ui::cli::build_command("brenmar-installer");
    bool ok = write(argv[1], brenmar::ui::cli::zsh_completion(*tree));
    ok = write(argv[2], brenmar::ui::cli::fish_completion(*tree)) && ok;
    return ok ? 0 : 1;
}
