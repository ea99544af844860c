// Downloads through the program's own client, for bench_downloads.sh:
//   brenmar-bench-download set <base-url> <count> <folder>   base/1 .. base/count at once, one set
//   brenmar-bench-download one <url> <path>                  one download_file
#include "net/http.hpp"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    using namespace brenmar;
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "set" && argc == 5) {
            int count = std::stoi(argv[3]);
            std::filesystem::path folder = argv[4];
            net::DownloadSet set;
            for (int i = 1; i <= count; ++i)
                set.add(std::string(argv[2]) + "/" + std::to_string(i), folder / std::to_string(i));
            while (auto r = set.next())
                if (r->error) throw std::move(*r->error);
            return 0;
        }
        if (mode == "one" && argc == 4) {
            net::download_file(argv[2], argv[3]);
            return 0;
        }
        std::fprintf(stderr, "usage: %s set <base-url> <count> <folder> | one <url> <path>\n", argv[0]);
        return 2;
    } catch (const InstallerError& e) {
        std::fprintf(stderr, "%s\n", e.message.c_str());
        return 1;
    }
}
