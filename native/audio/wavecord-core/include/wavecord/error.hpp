#pragma once
// The engine's one error type and the value-or-error result that carries it. Errors are plain
// values: they never travel as exceptions across a thread or out of the engine.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace wavecord {

enum class CaptureErrorKind : std::uint8_t {
  InvalidArgument,
  InvalidState,
  DeviceNotFound,
  PermissionDenied,
  UnsupportedOsVersion,
  DeviceLost,
  Backend,
  UnsupportedOutputFormat,
  Unsupported,
};

class CaptureError {
 public:
  static CaptureError invalid_argument(std::string text) {
    return {CaptureErrorKind::InvalidArgument, std::move(text)};
  }
  static CaptureError invalid_state(std::string text) {
    return {CaptureErrorKind::InvalidState, std::move(text)};
  }
  static CaptureError device_not_found() { return {CaptureErrorKind::DeviceNotFound, {}}; }
  static CaptureError permission_denied() { return {CaptureErrorKind::PermissionDenied, {}}; }
  static CaptureError unsupported_os_version() {
    return {CaptureErrorKind::UnsupportedOsVersion, {}};
  }
  static CaptureError device_lost() { return {CaptureErrorKind::DeviceLost, {}}; }
  static CaptureError backend(std::string text) {
    return {CaptureErrorKind::Backend, std::move(text)};
  }
  static CaptureError unsupported_output_format(std::string text) {
    return {CaptureErrorKind::UnsupportedOutputFormat, std::move(text)};
  }
  static CaptureError unsupported() { return {CaptureErrorKind::Unsupported, {}}; }

  CaptureErrorKind kind() const { return kind_; }
  // The carried text of InvalidArgument, InvalidState, Backend and UnsupportedOutputFormat;
  // empty for the other kinds.
  const std::string& detail() const { return detail_; }
  // The fixed English display text callers show, e.g. "invalid argument: ..." or "device lost".
  std::string to_string() const;

  friend bool operator==(const CaptureError&, const CaptureError&) = default;

 private:
  CaptureError(CaptureErrorKind kind, std::string detail)
      : kind_(kind), detail_(std::move(detail)) {}

  CaptureErrorKind kind_;
  std::string detail_;
};

// A value or a CaptureError.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}             // NOLINT
  Result(CaptureError error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const CaptureError& error() const { return std::get<1>(data_); }
  CaptureError&& take_error() && { return std::get<1>(std::move(data_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, CaptureError> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CaptureError error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const CaptureError& error() const { return *error_; }
  CaptureError&& take_error() && { return std::move(*error_); }

 private:
  std::optional<CaptureError> error_;
};

using Status = Result<void>;

// The shortest decimal text that reads back as the same 32-bit float, without an exponent:
// "1", "0.5", "-0.000001", "100000000000000000000", "NaN", "inf", "-inf".
std::string format_f32(float value);

}  // namespace wavecord
