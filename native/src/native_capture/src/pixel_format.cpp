/*
 * Gives a pixel format's name as text, for messages such as the preview's refusal of an
 * unsupported format.
 */
#include "kavro/native_capture/screen_capture.hpp"

namespace kavro::native_capture {

const char* pixel_format_name(PixelFormat format) {
  switch (format) {
    case PixelFormat::Bgra8:
      return "B8G8R8A8UIntNormalized";
    case PixelFormat::Rgba8:
      return "R8G8B8A8UIntNormalized";
    case PixelFormat::Rgba16F:
      return "R16G16B16A16Float";
    case PixelFormat::Other:
      return "Unknown";
  }
  // Reached by a value outside the enumerators.
  return "Unknown";
}

}  // namespace kavro::native_capture
