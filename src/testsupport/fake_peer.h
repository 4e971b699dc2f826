// The host side of a tool call in memory: a ClientPeer that records every request a
// handler makes of the client and answers it from a script (an elicitation result, a
// client error, or the call's cancellation while the person is being asked).
#pragma once

#include <boost/json.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mcp/server.h"
#include "utilz/error.h"
#include "utilz/json.h"

namespace testsupport {

class FakePeer final : public mcp::ClientPeer {
 public:
  struct Asked {
    std::string method;
    boost::json::value params;
    std::chrono::steady_clock::duration timeout;
  };
  using Script =
      std::function<utilz::Result<boost::json::value>(const utilz::Context&, const Asked&)>;

  explicit FakePeer(Script script, bool canElicit = true)
      : script_(std::move(script)), canElicit_(canElicit) {}

  bool CanElicit() const override { return canElicit_; }

  utilz::Result<boost::json::value> Request(const utilz::Context& ctx, std::string_view method,
                                            std::string_view paramsJSON,
                                            std::chrono::steady_clock::duration timeout,
                                            std::string_view) const override {
    auto parsed = utilz::ParseJSON(paramsJSON);
    Asked a{std::string(method), parsed ? *parsed : boost::json::value(), timeout};
    {
      std::lock_guard lock(mu_);
      asked_.push_back(a);
    }
    return script_(ctx, a);
  }

  std::vector<Asked> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(asked_, {});
  }

 private:
  Script script_;
  bool canElicit_;
  mutable std::mutex mu_;
  mutable std::vector<Asked> asked_;
};

}  // namespace testsupport
