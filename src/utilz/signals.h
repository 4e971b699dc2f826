// Process signals bound to cancellation contexts. Any number of bindings may exist at
// once; a signal cancels every context bound to it. While a signal has at least one
// binding, its default effect (ending the process) is replaced; when the last binding
// of a signal is released, the default effect comes back.
//
// A process-wide dispatcher thread (started on first use, never joined) turns the
// async-signal-safe notification into cancellations.
#pragma once

#include <csignal>
#include <initializer_list>
#include <memory>

#include "utilz/context.h"

namespace utilz {

class SignalBinding {
 public:
  // A child of `parent` that is cancelled by the first of `signals`.
  SignalBinding(const Context& parent, std::initializer_list<int> signals);
  // Releases the binding and cancels the context.
  ~SignalBinding();
  SignalBinding(const SignalBinding&) = delete;
  SignalBinding& operator=(const SignalBinding&) = delete;

  const Context& Ctx() const { return ctx_; }
  // Releases the binding now (idempotent); the destructor then does nothing more.
  void Release();

 private:
  Context ctx_;
  std::function<void()> cancel_;
  uint64_t id_ = 0;
};

}  // namespace utilz
