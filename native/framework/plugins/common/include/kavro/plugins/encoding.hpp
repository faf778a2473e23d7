#pragma once
// Encodings the plugins share with the page: binary data travels as standard base64 text, and every
// answer is JSON that must not throw on text from outside (file contents, database TEXT, OS names).

#include <optional>
#include <string>
#include <string_view>

#include "kavro/framework/json.hpp"
#include "kavro/framework/responder.hpp"

namespace kavro::plugins {

// Standard alphabet with padding.
std::string base64_encode(std::string_view bytes);

// Standard alphabet; padding optional; ASCII whitespace between groups is ignored. Nullopt when the
// text is not base64.
std::optional<std::string> base64_decode(std::string_view text);

// Appends `text` as a JSON string literal (quotes included). Invalid UTF-8 becomes U+FFFD, one per
// offending byte, so any bytes from a file or a database make valid JSON.
void append_json_string(std::string& out, std::string_view text);

// JSON text of `value`, invalid UTF-8 in strings replaced by U+FFFD instead of throwing.
std::string to_json_text(const Json& value);
std::string to_json_text(const OrderedJson& value);

// Resolves with `value` serialised as above.
void resolve_json(const framework::Responder& responder, const Json& value);
void resolve_json(const framework::Responder& responder, const OrderedJson& value);

}  // namespace kavro::plugins
