/*
 * Turns a sample format into its short name for text; the names are string literals, so callers
 * need not free them.
 */
#include "wavecord/audio_input.hpp"

namespace wavecord {

const char* input_sample_format_name(InputSampleFormat format) {
  switch (format) {
    case InputSampleFormat::I8:
      return "I8";
    case InputSampleFormat::I16:
      return "I16";
    case InputSampleFormat::I24:
      return "I24";
    case InputSampleFormat::I32:
      return "I32";
    case InputSampleFormat::I64:
      return "I64";
    case InputSampleFormat::U8:
      return "U8";
    case InputSampleFormat::U16:
      return "U16";
    case InputSampleFormat::U32:
      return "U32";
    case InputSampleFormat::U64:
      return "U64";
    case InputSampleFormat::F32:
      return "F32";
    case InputSampleFormat::F64:
      return "F64";
  }
  // Reached when the value matches no case, such as an out-of-range integer cast to the enum.
  return "unknown";
}

}  // namespace wavecord
