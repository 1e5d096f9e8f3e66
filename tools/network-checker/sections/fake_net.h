// For the sections' tests: the one fake `Net`. A test puts its fake of each member it means its
// section to use in `on`; a member it left empty fails the running test by its name when called,
// and gives an error that names it too.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sections/sections.h"

namespace nc::testkit {

// Implements the whole Net interface by passing each override on to the std::function of the same
// name in `on`. The overrides share one private helper, which either runs the test's fake with the
// arguments as given or records a test failure and returns an error in the member's own result
// type. A section that meets an unfaked member therefore goes on with an ordinary error instead of
// a thrown std::bad_function_call. A fake has to be in `on` before the section calls it; the
// object holds no other state, and what a fake remembers lives in whatever its lambda captures.
class FakeNet final : public Net {
 public:
  // The test's fakes, one for each member of Net and under its name.
  struct Fakes {
    std::function<Expected<IpAddress>()> defaultGateway;
    std::function<Expected<std::vector<platform::Interface>>()> listInterfaces;
    std::function<Expected<std::vector<AddressEntry>>(const std::string& name)> interfaceAddresses;
    std::function<Expected<platform::HttpResponse>(const std::string& url,
                                                   std::chrono::milliseconds timeout,
                                                   const platform::BodySink& onBody)>
        httpGet;
    std::function<Expected<std::vector<std::string>>(std::string_view host)> lookupIPv4;
    std::function<Expected<std::vector<std::string>>(std::string_view name)> lookupTxt;
    std::function<Expected<ntp::Packet>(const platform::UdpAddress& server,
                                        std::chrono::milliseconds timeout)>
        queryNtp;
    std::function<Status(std::string_view ip, int port, std::chrono::milliseconds timeout)> tcp;
    std::function<Status(std::string_view ip, int port, std::string_view serverName,
                         std::chrono::milliseconds timeout)>
        tls;
  };
  // Public and writable, so a test can replace single members after a helper has filled in the
  // rest. The overrides are const and only read it, which lets a section take the fake as a const
  // Net.
  Fakes on;

  Expected<IpAddress> defaultGateway() const override {
    return call(on.defaultGateway, "defaultGateway");
  }
  Expected<std::vector<platform::Interface>> listInterfaces() const override {
    return call(on.listInterfaces, "listInterfaces");
  }
  Expected<std::vector<AddressEntry>> interfaceAddresses(const std::string& name) const override {
    return call(on.interfaceAddresses, "interfaceAddresses", name);
  }
  Expected<platform::HttpResponse> httpGet(const std::string& url,
                                           std::chrono::milliseconds timeout,
                                           const platform::BodySink& onBody) const override {
    return call(on.httpGet, "httpGet", url, timeout, onBody);
  }
  Expected<std::vector<std::string>> lookupIPv4(std::string_view host) const override {
    return call(on.lookupIPv4, "lookupIPv4", host);
  }
  Expected<std::vector<std::string>> lookupTxt(std::string_view name) const override {
    return call(on.lookupTxt, "lookupTxt", name);
  }
  Expected<ntp::Packet> queryNtp(const platform::UdpAddress& server,
                                 std::chrono::milliseconds timeout) const override {
    return call(on.queryNtp, "queryNtp", server, timeout);
  }
  Status tcp(std::string_view ip, int port, std::chrono::milliseconds timeout) const override {
    return call(on.tcp, "tcp", ip, port, timeout);
  }
  Status tls(std::string_view ip, int port, std::string_view serverName,
             std::chrono::milliseconds timeout) const override {
    return call(on.tls, "tls", ip, port, serverName, timeout);
  }

 private:
  // Params comes from the fake's signature and Args from the call, as two separate packs, so an
  // argument need not have exactly the parameter's type, only convert to it. R is whatever the
  // member returns, an Expected or a Status, and the result of fail() has to convert to both.
  template <class R, class... Params, class... Args>
  static R call(const std::function<R(Params...)>& fake, const char* name, Args&&... args) {
    if (!fake) {
      // ADD_FAILURE marks the test as failed but does not leave the function, so the return below
      // is still needed to give the section a value.
      ADD_FAILURE() << "Net::" << name << " was called, but the test did not fake it";
      return fail(std::string("Net::") + name + " is not faked");
    }
    return fake(std::forward<Args>(args)...);
  }
};

}  // namespace nc::testkit
