// Errors as values.
//
// An Error is an immutable, cheaply copied chain: a text, an optional typed payload
// (such as the REST client's APIError or TransportError) and the cause it wraps. The
// text of a wrapping error already contains its cause's text ("context: cause"), so
// Text() is the complete message. Callers look for a payload anywhere in the chain
// with As<T>(), and for a particular sentinel value with Is().
//
// Thread-safety: an Error never changes after construction; copies may be read from
// any thread.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace utilz {

class Error {
 public:
  // A plain error with this text and no cause.
  explicit Error(std::string text);

  // An error carrying a typed payload; `text` is what Text() shows.
  template <class T>
  static Error WithPayload(std::string text, T payload) {
    Error e(std::move(text));
    e.node_->payload = std::make_shared<const T>(std::move(payload));
    e.node_->payloadType = &typeid(T);
    return e;
  }
  // The same, keeping `cause` in the chain.
  template <class T>
  static Error WithPayload(std::string text, T payload, const Error& cause) {
    Error e = WithCause(std::move(text), cause);
    e.node_->payload = std::make_shared<const T>(std::move(payload));
    e.node_->payloadType = &typeid(T);
    return e;
  }

  // "context: cause", with the cause kept in the chain.
  static Error Wrap(std::string_view context, const Error& cause);
  // An error with its own complete text that keeps `cause` in the chain (for messages
  // that place the cause's text somewhere other than after a colon).
  static Error WithCause(std::string text, const Error& cause);

  const std::string& Text() const { return node_->text; }
  // The wrapped error, or nullptr at the end of the chain.
  const Error* Cause() const { return node_->cause.get(); }

  // This error's own payload if it is of type T, or nullptr (the chain is not searched).
  template <class T>
  const T* Payload() const {
    if (node_->payloadType != nullptr && *node_->payloadType == typeid(T)) {
      return static_cast<const T*>(node_->payload.get());
    }
    return nullptr;
  }

  // The first payload of type T in the chain (this error first), or nullptr.
  template <class T>
  const T* As() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (const T* p = e->Payload<T>()) return p;
    }
    return nullptr;
  }

  // True when `target` (the very same error value, compared by identity, not text) is
  // this error or any error in its chain.
  bool Is(const Error& target) const;

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const void> payload;
    const std::type_info* payloadType = nullptr;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<Node> node_;
};

template <class T>
using Result = std::expected<T, Error>;

// The error value of an operation that has no result.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected(std::move(err));
}

}  // namespace utilz
