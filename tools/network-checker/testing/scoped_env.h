// An environment variable set, or unset, for one scope, with the old value put back after.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace nc::testkit {

class ScopedEnv {
 public:
  // Sets `name` to `value`, or unsets it when `value` is std::nullopt; an empty string sets the
  // variable to the empty value.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Unsets the proxy variables for one scope, so that the runner's own settings cannot send a
// test's loopback requests elsewhere.
class NoProxyEnvironment {
 private:
  ScopedEnv vars_[6] = {{"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
                        {"HTTPS_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
                        {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
};

}  // namespace nc::testkit
