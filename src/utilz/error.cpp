/*
 * Builds immutable error chains. Each Error shares one Node, and wrapping allocates a new node
 * that points at a copy of the cause, so Is can walk the chain comparing node pointers.
 */
#include "utilz/error.h"

namespace utilz {

Error::Error(std::string text) : node_(std::make_shared<Node>()) {
  node_->text = std::move(text);
}

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string text;
  text.reserve(context.size() + 2 + cause.Text().size());
  text.append(context).append(": ").append(cause.Text());
  return WithCause(std::move(text), cause);
}

Error Error::WithCause(std::string text, const Error& cause) {
  Error e(std::move(text));
  e.node_->cause = std::make_shared<const Error>(cause);
  return e;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace utilz
