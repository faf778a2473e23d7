/*
 * Builds the text of capture errors and prints floats for such messages. Kinds that carry a detail
 * append it after a fixed prefix, while the others return the fixed text alone. Floats are printed
 * as the shortest digits that read back to the same value, without an exponent.
 */
#include "wavecord/error.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace wavecord {

std::string CaptureError::to_string() const {
  switch (kind_) {
    case CaptureErrorKind::InvalidArgument:
      return "invalid argument: " + detail_;
    case CaptureErrorKind::InvalidState:
      return "invalid state: " + detail_;
    case CaptureErrorKind::DeviceNotFound:
      return "device not found";
    case CaptureErrorKind::PermissionDenied:
      return "permission denied";
    case CaptureErrorKind::UnsupportedOsVersion:
      return "unsupported OS version";
    case CaptureErrorKind::DeviceLost:
      return "device lost";
    case CaptureErrorKind::Backend:
      return "backend error: " + detail_;
    case CaptureErrorKind::UnsupportedOutputFormat:
      return "unsupported output format: " + detail_;
    case CaptureErrorKind::Unsupported:
      return "unsupported";
  }
  // Reached only by a value outside the listed kinds.
  return "unsupported";
}

// Whole numbers get no decimal point: 1.0f gives "1", and negative zero keeps its sign as "-0".
std::string format_f32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest round-trip digits come from the scientific form ("1.5e+20"); they are then
  // written out without an exponent, padding with zeros ("150000000000000000000").
  char buffer[32];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";  // cannot happen with this buffer size
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  // Collects the digits without sign and point: "-1.25e+01" gives "125".
  for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is skipped; a '-' is left in for it to parse.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // digits d0 d1 ... with the decimal point after d0, moved by `exponent`.
  const int point = 1 + exponent;
  std::string out = negative ? "-" : "";
  // 0.05 is "5e-02": digits "5", point -1, so one zero goes between "0." and the digit.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    // The point falls inside the digits: "125" with point 2 gives "12.5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace wavecord
