#pragma once
// Glob matching for window labels and file-system scope patterns.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::acl {

// Whole-text glob: "*" matches any run (also empty), "?" one character (one UTF-8 code point),
// "\" makes the next character literal. Case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text);

// Path glob over '/'-separated components: "**" as a whole component matches any number of
// components (none included, so "/data/**" also matches "/data"); within a component "*" and "?"
// never cross a '/'. Paths holding "." or ".." components, or not starting with '/' or a drive
// ("C:/"), match nothing: callers normalise first, and a path that escapes its text is refused.
bool path_match(std::string_view pattern, std::string_view path);

// Scope variables by name without the "$": {"APPDATA", "/home/a/.local/share/com.example.app"}.
using ScopeVariables = std::map<std::string, std::string, std::less<>>;

// Replaces a leading "$NAME" (the whole first component) by its value, escaped so that glob
// characters in the value are literal; values use '/' separators. Nullopt when the pattern names a
// variable that `variables` lacks.
std::optional<std::string> expand_scope_pattern(std::string_view pattern,
                                                const ScopeVariables& variables);

}  // namespace kavro::acl
