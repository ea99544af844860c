/*
 * Gives tests a folder of their own, temporary caps on the process's resources, and helpers that
 * write, read and list files. The three classes work by scope: the constructor changes something
 * process-wide or on disk and throws if it can't, and the destructor puts it back without
 * reporting errors. Both limit classes lower only the soft limit and keep the old one, so nested
 * limits of one kind have to end in reverse order.
 */
#include "support/tempdir.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace brenmar::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brenmar-test-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so the path is stored only after the call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
    old_cur_ = limit.rlim_cur;
    // SIGXFSZ ends the process by default. It is ignored before the limit drops, so that a write
    // past the limit returns an error instead.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // The hard limit was never lowered, so raising the soft one again needs no privilege.
    limit.rlim_cur = old_cur_;
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, old_handler_);
}

AddressSpaceLimit::AddressSpaceLimit(unsigned long room) {
    unsigned long used_kib = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) used_kib = std::strtoul(line.c_str() + 7, nullptr, 10);
    if (used_kib == 0) throw std::runtime_error("no VmSize in /proc/self/status");
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) throw std::runtime_error("getrlimit failed");
    old_cur_ = limit.rlim_cur;
    // VmSize is in KiB, the limit in bytes: 200000 KiB in use and a room of 1048576 give 204800000
    // + 1048576 = 205848576.
    limit.rlim_cur = used_kib * 1024 + room;
    if (setrlimit(RLIMIT_AS, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

AddressSpaceLimit::~AddressSpaceLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = old_cur_;
    setrlimit(RLIMIT_AS, &limit);
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> tree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    std::error_code ec;
    // A root that cannot be opened sets ec and yields an empty map; an error further down ends the
    // walk with the entries found so far.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be listed as a folder.
        if (it->is_symlink())
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = read_file(it->path());
    }
    return out;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare against a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

} // namespace brenmar::test
