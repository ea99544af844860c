/*
 * Splits names into views of the caller's text, which must outlive the parts, and joins parts into
 * a jar path.
 */
#include "util/maven.hpp"

#include "util/string.hpp"

namespace brenmar::util {

std::optional<MavenParts> split_maven_path(std::string_view name) {
    auto first = name.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    auto second = name.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // "a:b:c:d" gives a, b and "c:d".
    return MavenParts{name.substr(0, first), name.substr(first + 1, second - first - 1), name.substr(second + 1)};
}

std::optional<MavenParts> split_maven_component(std::string_view name) {
    auto first = name.find(':');
    auto last = name.rfind(':');
    // Equal positions mean a single colon.
    if (first == std::string_view::npos || first == last) return std::nullopt;
    // "a:b:c:d" gives a, "b:c" and d.
    return MavenParts{name.substr(0, first), name.substr(first + 1, last - first - 1), name.substr(last + 1)};
}

std::string maven_jar_path(const MavenParts& parts) {
    // Dots become folders in the group alone: "org.demo", "lib", "1.2" give
    // "org/demo/lib/1.2/lib-1.2.jar".
    std::string path = replace_all(std::string(parts.group), ".", "/");
    path += '/';
    path += parts.artifact;
    path += '/';
    path += parts.version;
    path += '/';
    path += parts.artifact;
    path += '-';
    path += parts.version;
    path += ".jar";
    return path;
}

} // namespace brenmar::util
