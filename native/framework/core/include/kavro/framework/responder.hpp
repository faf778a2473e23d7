#pragma once
// The answer to one page call. Copies share one state: the first answer wins, later ones are
// ignored. Safe to call from any thread; the framework hands the answer to the UI thread.

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "kavro/framework/json.hpp"

namespace kavro::framework {

class Responder {
 public:
  // ok == true: `json_text` is the success value; ok == false: it is the error as a JSON string.
  using Sink = std::function<void(bool ok, std::string json_text)>;

  explicit Responder(Sink sink);

  void resolve(const Json& value = nullptr) const;
  void resolve(const OrderedJson& value) const;  // keeps the key order of the payload
  // Any other value convertible to JSON (bool, number, string, ...).
  template <class T>
  requires(!std::is_same_v<std::decay_t<T>, Json> &&
           !std::is_same_v<std::decay_t<T>, OrderedJson>) void resolve(const T& value) const {
    resolve(Json(value));
  }
  void resolve_raw(std::string json_text) const;
  void reject(const std::string& message) const;

  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kavro::framework
