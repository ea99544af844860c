/*
 * Writes a shell script that plays the part of a Java and reads back how often it was probed.
 * make_java_home() fixes the script's behaviour from the JavaHome values when it is written, so
 * later changes to them have no effect. The script reports through files beside bin, which
 * probes_of() and the tests read.
 */
#include "support/java_home.hpp"

#include "support/process.hpp"
#include "support/tempdir.hpp"

#include <fmt/format.h>

namespace brenmar::test {

namespace fs = std::filesystem;

fs::path make_java_home(const fs::path& path, const JavaHome& spec) {
    fs::create_directories(path / "bin");
    if (spec.release)
        write_file(path / "release", fmt::format("IMPLEMENTOR=\"{}\"\nJAVA_VERSION=\"{}\"\nOS_NAME=\"Linux\"\n",
                                                 spec.vendor, *spec.release));
    // exec puts sleep in the shell's place, so ending the probed process ends the sleep as well.
    // The quoted 'EOF' stops the shell from expanding anything in the path or vendor.
    std::string answer = spec.hangs ? "exec sleep 60\n"
                                    : fmt::format("  cat >&2 <<'EOF'\n"
                                                  "Property settings:\n"
                                                  "    java.home = {0}\n"
                                                  "    java.specification.version = {1}\n"
                                                  "    java.vendor = {2}\n"
                                                  "    java.version = {1}\n"
                                                  "\n"
                                                  "openjdk version \"{1}\"\n"
                                                  "EOF\n",
                                                  path.string(), spec.answers, spec.vendor);
    // Single quotes keep a path with spaces one word in the script; the path itself must hold no
    // single quote.
    const std::string here = "'" + path.string() + "'";
    // The probe is recorded before the answer, so one that hangs counts too. The trap is set
    // before the run file is written: a test that sees the file can send SIGTERM at once. A shell
    // runs a trap only between commands, hence 200 sleeps of 0.1 s instead of one of 20 s.
    write_file(path / "bin/java",
               fmt::format("#!/bin/sh\n"
                           "if [ \"$1\" = -XshowSettings:properties ]; then\n"
                           "  echo probe >> {0}/probes\n"
                           "{1}"
                           "  exit 0\n"
                           "fi\n"
                           "trap 'echo TERM >> {0}/run; exit 143' TERM\n"
                           "{{ echo $$; pwd -P; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; }} "
                           "> {0}/run\n"
                           "{3}"
                           "exit {2}\n",
                           here, answer, spec.status,
                           spec.waits ? "i=0; while [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n" : ""));
    fs::permissions(path / "bin/java", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path / "bin/java";
}

int probes_of(const fs::path& path) {
    std::error_code ec;
    // The file first appears with the first probe, so its absence means 0.
    if (!fs::exists(path / "probes", ec)) return 0;
    return static_cast<int>(lines(read_file(path / "probes")).size());
}

} // namespace brenmar::test
