// For the sections' tests: a `Net` whose every member, until a test puts its fake in its place,
// fails the running test by its name when called, instead of throwing std::bad_function_call.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sections/sections.h"

namespace nc::testkit {

namespace detail {

template <class>
struct CallResult;
template <class R, class... Args>
struct CallResult<std::function<R(Args...)>> {
  using type = R;
};

template <class F>
void failWhenCalled(F& member, const char* name) {
  using R = typename CallResult<F>::type;
  member = [name](auto&&...) -> R {
    ADD_FAILURE() << "Net::" << name << " was called, but the test did not fake it";
    return fail(std::string("Net::") + name + " is not faked");
  };
}

}  // namespace detail

// A Net that fakes nothing yet: the test sets the members its section is meant to use.
inline Net unfakedNet() {
  Net n;
  detail::failWhenCalled(n.defaultGateway, "defaultGateway");
  detail::failWhenCalled(n.listInterfaces, "listInterfaces");
  detail::failWhenCalled(n.interfaceAddresses, "interfaceAddresses");
  detail::failWhenCalled(n.httpGet, "httpGet");
  detail::failWhenCalled(n.lookupIPv4, "lookupIPv4");
  detail::failWhenCalled(n.lookupTxt, "lookupTxt");
  detail::failWhenCalled(n.queryNtp, "queryNtp");
  detail::failWhenCalled(n.tcp, "tcp");
  detail::failWhenCalled(n.tls, "tls");
  return n;
}

}  // namespace nc::testkit
