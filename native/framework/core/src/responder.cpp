#include "kavro/framework/responder.hpp"

#include <atomic>
#include <utility>

namespace kavro::framework {

struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};
};

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

void Responder::resolve_raw(std::string json_text) const {
  if (state_->answered.exchange(true)) return;
  state_->sink(true, std::move(json_text));
}

// Invalid UTF-8 in a value (a file name, an OS text) is replaced rather than thrown on the way out.
void Responder::resolve(const Json& value) const {
  resolve_raw(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Responder::resolve(const OrderedJson& value) const {
  resolve_raw(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

void Responder::reject(const std::string& message) const {
  if (state_->answered.exchange(true)) return;
  // Invalid UTF-8 in an error text (an OS message, a file name) must not throw on the way out.
  state_->sink(false, Json(message).dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool Responder::answered() const { return state_->answered.load(); }

}  // namespace kavro::framework
