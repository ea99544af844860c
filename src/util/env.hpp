#pragma once

// Reading the environment. The rule: a variable set to the empty text counts as unset (`env`),
// as for NO_COLOR, HOME and the proxy variables. The variables whose values are used exactly as
// given, the empty text included (the server URLs, BRENMAR_LOG), are read with `env_exact`.

#include <optional>
#include <string>
#include <string_view>

namespace brenmar::util {

// The value of the variable name, or nothing when it is unset or empty.
std::optional<std::string_view> env(const char* name);

// The value of the variable name, or fallback when it is unset or empty.
std::string env_or(const char* name, std::string_view fallback);

// The value of the variable name, the empty text included; nothing only when it is unset.
std::optional<std::string_view> env_exact(const char* name);

} // namespace brenmar::util
