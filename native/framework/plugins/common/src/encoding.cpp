/*
 * Turns bytes and text from outside into forms that fit a JSON answer. Base64 goes through
 * libsodium, whole JSON values are dumped with a handler that replaces bad UTF-8, and
 * append_json_string writes one literal by hand, checking non-ASCII bytes with
 * utf8_sequence_length. The functions share no state.
 */
#include "kavro/plugins/encoding.hpp"

#include <sodium.h>

namespace kavro::plugins {

std::string base64_encode(std::string_view bytes) {
  constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
  // The length counts a terminating NUL: two bytes need 4 characters, so 5 are reserved and 4
  // kept. Empty input reserves 1 and ends up empty.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL written by libsodium
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Four characters give three bytes and a remainder of up to three gives at most two, so the
  // extra 3 covers any tail: "aGk" reserves 3 and uses 2.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  // One variant demands padding and the other refuses it; trying both is what makes it optional.
  // The second attempt overwrites whatever the first left in the buffer.
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
    std::size_t length = 0;
    const char* end = nullptr;
    int rc = sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                               text.data(), text.size(), " \t\r\n", &length, &end, variant);
    // Given an end pointer, libsodium reports where it stopped and does not fail on leftover text.
    // "aGk=x" returns 0 with end at the x, so the position must be checked too.
    if (rc == 0 && end == text.data() + text.size()) {
      out.resize(length);
      return out;
    }
  }
  return std::nullopt;
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string to_json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

void resolve_json(const framework::Responder& responder, const Json& value) {
  responder.resolve_raw(to_json_text(value));
}

void resolve_json(const framework::Responder& responder, const OrderedJson& value) {
  responder.resolve_raw(to_json_text(value));
}

}  // namespace kavro::plugins

namespace kavro::plugins {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one (overlong forms,
// surrogates and code points past U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s) {
  // The lead byte is read before any size check, so s must not be empty. The cast matters where
  // char is signed.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char min_second = 0x80;
  unsigned char max_second = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms, so two-byte leads start at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Four leads narrow the second byte: after E0 or F0 a lower one would be overlong, after ED a
    // higher one would be a surrogate, and F4 90 would start at U+110000.
    if (lead == 0xE0) min_second = 0xA0;
    if (lead == 0xED) max_second = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) min_second = 0x90;
    if (lead == 0xF4) max_second = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byte(1) < min_second || byte(1) > max_second) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain printable ASCII goes over in one piece.
    std::size_t run = i;
    while (run < text.size()) {
      auto r = static_cast<unsigned char>(text[run]);
      if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    // What stops a run is a quote, a backslash, a control character or a byte from 0x80 up.
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        // Only one byte is skipped, so the rest of a broken sequence is judged afresh: F4 90 80 80
        // gives four replacements.
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

}  // namespace kavro::plugins
