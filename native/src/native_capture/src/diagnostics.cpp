/*
 * Gathers the facts that help explain a failing screen share: the system version from the
 * registry, whether loopback audio can be opened, the monitor and window counts, and the latest
 * log lines of this module. The version, audio and log helpers don't fail the report; they fall
 * back to "Unknown", an error text or an empty list. A failed monitor or window enumeration does
 * make collect_screen_share_diagnostics return an error. Registry and log text is checked or
 * converted so that valid UTF-8 reaches the JSON.
 */
#include "kavro/native_capture/diagnostics.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

namespace kavro::native_capture {
namespace {

constexpr const char* kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kModuleMark = "native_capture";

// Appends one code point as one to four bytes, the high bits first and six bits in each following
// byte. U+20AC is below 0x10000 and becomes E2 82 AC. The caller must not pass a surrogate, as
// nothing here checks for one.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t min = 0;
    char32_t cp = 0;
    if ((b & 0xE0) == 0xC0) {
      // min is the smallest code point that needs this length, which exposes overlong forms: C0 80
      // decodes to 0, below 0x80, and is refused.
      len = 2, min = 0x80, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, min = 0x800, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, min = 0x10000, cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> read_text(RegistryKey& key, const std::string& name) {
  auto value = key.query(name);
  if (!value) return std::nullopt;
  return registry_text(*value);
}

}  // namespace

// Decodes little-endian UTF-16 registry data to UTF-8, or gives nothing for a non-text type or an
// unpaired surrogate. Empty data gives an empty string, not nothing.
std::optional<std::string> registry_text(const RegistryValue& value) {
  if (value.type != kRegSz && value.type != kRegExpandSz && value.type != kRegMultiSz) {
    return std::nullopt;
  }
  std::u16string units;
  // An odd last byte is dropped. Only the NULs at the end are trimmed below, so those between the
  // strings of a multi-string value stay in the result.
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
    units += static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // extra ++i below skips the low half.
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                          (static_cast<char32_t>(units[i + 1]) - 0xDC00);
      append_utf8(out, cp);
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

// A value that is absent or can't be decoded keeps its default, so one missing entry doesn't lose
// the others.
OsVersion read_os_version(Registry& registry) {
  OsVersion version{"Unknown", "", ""};
  auto key = registry.open_local_machine(kVersionKey);
  if (!key) return version;
  if (auto product = read_text(*key, "ProductName")) version.product = *product;
  if (auto build = read_text(*key, "CurrentBuild")) version.build = *build;
  if (auto display = read_text(*key, "DisplayVersion")) version.display_version = *display;
  return version;
}

// Opens and starts a real loopback stream and stops it right away; a failure at either step is
// returned as text in the probe.
LoopbackProbe probe_audio_loopback(const wavecord::StreamDeps& audio) {
  wavecord::CaptureStreamConfig config;
  config.kind = wavecord::SourceKind::SystemLoopback;
  config.exclude_own_process = true;
  config.loopback_mode = 0;
  config.sample_rate = 48000;
  config.channels = 2;
  config.ring_capacity_chunks = 50;
  config.chunk_ms = 20;
  config.gain = 1.0f;
  config.mix_mic_gain = 1.0f;
  config.mix_system_gain = 1.0f;
  auto stream = wavecord::open_capture_stream(config, audio);
  if (!stream) return {false, stream.error().to_string()};
  auto started = stream->start();
  if (!started) return {false, started.error().to_string()};
  stream->stop();
  return {true, std::nullopt};
}

std::vector<std::string> read_log_tail(const framework::AppHandle& app, std::size_t count) {
  namespace fs = std::filesystem;
  const fs::path& dir = app.paths().log_dir;
  if (dir.empty()) return {};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};

  std::optional<fs::path> newest;
  fs::file_time_type newest_time;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing error ends the scan, but the newest file found until then is still read.
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".log") continue;
    std::error_code time_ec;
    const auto time = it->last_write_time(time_ec);
    if (time_ec) continue;
    // On equal times the entry listed first stays.
    if (!newest || time > newest_time) {
      newest = path;
      newest_time = time;
    }
  }
  if (!newest) return {};

  std::string text;
  try {
    std::ifstream in(*newest, std::ios::binary);
    if (!in) return {};
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return {};
  } catch (const std::ios_base::failure&) {
    return {};  // a directory, or a read error on the way
  }
  // One invalid sequence anywhere in the file gives an empty tail, since the lines go into JSON as
  // text.
  if (!valid_utf8(text)) return {};

  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_newline = end != std::string::npos;
    if (!has_newline) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (has_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // For a last line without a newline this is size + 1, which ends the loop; a final newline
    // adds no empty line.
    start = end + 1;
  }

  std::vector<std::string> tail;
  // Walks backwards so that it can stop after count matching lines; the reversed copy below
  // restores their order in the file.
  for (auto line = lines.rbegin(); line != lines.rend() && tail.size() < count; ++line) {
    if (line->find(kModuleMark) != std::string_view::npos) tail.emplace_back(*line);
  }
  return {tail.rbegin(), tail.rend()};
}

Result<OrderedJson> collect_screen_share_diagnostics(const DiagnosticsDeps& deps) {
  const OsVersion version = read_os_version(deps.registry);
  // remote_session may be an empty function, which counts as no remote session.
  const bool remote = deps.remote_session && deps.remote_session();
  const LoopbackProbe probe = probe_audio_loopback(deps.audio);
  auto monitors = deps.desktop.enumerate_monitors();
  if (!monitors) return Error{monitors.error()};
  auto windows = deps.desktop.enumerate_capturable_windows();
  if (!windows) return Error{windows.error()};
  const std::vector<std::string> tail = read_log_tail(deps.app, 40);

  OrderedJson out = OrderedJson::object();
  out["osProduct"] = version.product;
  out["osBuild"] = version.build;
  out["osDisplayVersion"] = version.display_version;
  out["rdpSession"] = remote;
  out["audioLoopbackOk"] = probe.ok;
  out["audioLoopbackError"] = probe.error ? OrderedJson(*probe.error) : OrderedJson(nullptr);
  out["logTail"] = tail;
  out["sourceCount"] = static_cast<std::uint64_t>(windows->size());
  out["monitorCount"] = static_cast<std::uint64_t>(monitors->size());
  out["roomClientError"] =
      deps.room_client_error ? OrderedJson(*deps.room_client_error) : OrderedJson(nullptr);
  return out;
}

}  // namespace kavro::native_capture
