/*
 * Turns signals into context cancellation. A process-wide Hub counts how many bindings listen to
 * each signal and installs onSignal while that count is above zero. The handler only writes the
 * signal number to a pipe. A detached thread reads the pipe and calls the cancel of every binding
 * for that signal. A SignalBinding adds itself to the Hub on construction, and Release removes it
 * and then cancels its own context.
 */
#include "utilz/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace utilz {
namespace {

int gPipe[2] = {-1, -1};

// Only write is used here, and errno is restored, because code outside the signal handler may be
// reading errno when the signal arrives.
extern "C" void onSignal(int signo) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(signo);
  // Nothing useful can be done when the pipe is full: a cancellation is pending anyway.
  [[maybe_unused]] auto n = ::write(gPipe[1], &b, 1);
  errno = saved;
}

struct Binding {
  std::set<int> signals;
  std::function<void()> cancel;
};

class Hub {
 public:
  static Hub& Get() {
    // Leaked on purpose: the dispatcher thread uses it until the process ends.
    static Hub* hub = new Hub();
    return *hub;
  }

  uint64_t Add(std::set<int> signals, std::function<void()> cancel) {
    std::lock_guard lock(mu_);
    startLocked();
    const uint64_t id = nextId_++;
    for (int s : signals) {
      // The handler is installed only when the first binding asks for a signal, and the default
      // action comes back when the count drops to zero.
      if (refs_[s]++ == 0) install(s, onSignal);
    }
    bindings_[id] = Binding{std::move(signals), std::move(cancel)};
    return id;
  }

  void Remove(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = bindings_.find(id);
    if (it == bindings_.end()) return;
    for (int s : it->second.signals) {
      if (--refs_[s] == 0) install(s, SIG_DFL);
    }
    bindings_.erase(it);
  }

 private:
  static void install(int signo, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes slow system calls interrupted by the signal resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
  }

  void startLocked() {
    if (started_) return;
    started_ = true;
    if (::pipe2(gPipe, O_CLOEXEC) != 0) return;
    ::fcntl(gPipe[1], F_SETFL, O_NONBLOCK);
    std::thread([this] { dispatch(); }).detach();
  }

  void dispatch() {
    for (;;) {
      unsigned char b;
      const ssize_t n = ::read(gPipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      // The cancels are copied under the lock and called after it is released, so a cancel that
      // adds or removes a binding does not deadlock on mu_.
      std::vector<std::function<void()>> cancels;
      {
        std::lock_guard lock(mu_);
        for (auto& [id, binding] : bindings_) {
          if (binding.signals.count(b)) cancels.push_back(binding.cancel);
        }
      }
      for (auto& c : cancels) c();
    }
  }

  std::mutex mu_;
  bool started_ = false;
  uint64_t nextId_ = 1;
  std::map<int, int> refs_;
  std::map<uint64_t, Binding> bindings_;
};

}  // namespace

SignalBinding::SignalBinding(const Context& parent, std::initializer_list<int> signals)
    : ctx_(Context::Background()) {
  auto r = Context::WithCancel(parent);
  ctx_ = r.ctx;
  cancel_ = r.cancel;
  id_ = Hub::Get().Add(std::set<int>(signals), cancel_);
}

// An id of zero marks a binding already released, which makes repeated calls and the destructor's
// call do nothing.
void SignalBinding::Release() {
  if (id_ == 0) return;
  Hub::Get().Remove(id_);
  id_ = 0;
  cancel_();
}

SignalBinding::~SignalBinding() {
  Release();
}

}  // namespace utilz
