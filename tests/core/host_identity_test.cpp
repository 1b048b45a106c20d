// SPDX-License-Identifier: MIT
// The HOST and IP lines of the header when the lookups fail part way. The
// lookups are steered by a preloaded library on Linux and by a stand-in
// wsock32.dll on Windows, which both record the calls made: Windows asks
// the sockets layer for its own name's addresses, Linux reads the
// interfaces and never asks the name service.
#include <gtest/gtest.h>

#include <string>

#include "log_expectations.h"
#include "test_support.h"

namespace {

struct LookupCase {
  const char* mode;
  std::string host;
  std::string ip;
  std::string windowsCalls;  // the sockets calls, in order; empty: Linux only
  std::string linuxCalls;    // empty: Windows only
  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.mode; }
};

const std::string kStart = "WSAStartup 0x0202\n";
const std::string kName = "gethostname 256\n";
const std::string kLookup = "gethostbyname shimhost\n";
const std::string kText = "inet_ntoa\n";
const std::string kStop = "WSACleanup\n";
const std::string kLinuxName = "gethostname\n";
const std::string kInterfaces = "gethostname\ngetifaddrs\nfreeifaddrs\n";

class HostLookup : public qtest::HostInScratch, public ::testing::WithParamInterface<LookupCase> {
 protected:
  qtest::ProcessResult RunSteered(const std::string& mode) {
    qtest::RunOptions options;
    options.workingDirectory = dir.path;
    options.environment = {"QUILLET_LOOKUP=" + mode, "QUILLET_LOOKUP_TRACE=" + (dir / "calls")};
#if defined(_WIN32)
    const std::string host = qtest::SiblingProgram("lookup-fake/quillet-lookup-host");
#elif defined(QUILLET_LOOKUP_SHIM)
    options.environment.push_back(std::string("LD_PRELOAD=") + QUILLET_LOOKUP_SHIM);
    options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    const std::string host = qtest::SiblingProgram("quillet-scenario");
#endif
    return qtest::RunProcess(host, {"open", "0", "h", "close"}, options);
  }
};

TEST_P(HostLookup, HeaderShowsWhatTheLookupFound) {
  const LookupCase& c = GetParam();
#if defined(_WIN32)
  if (c.windowsCalls.empty()) GTEST_SKIP() << "the interfaces are read on Linux only";
#else
  if (c.linuxCalls.empty()) GTEST_SKIP() << "no start-up step here";
#endif
  const auto result = RunSteered(c.mode);
  EXPECT_EQ(result.err, "open=0\n");
  EXPECT_EQ(qtest::ReadFileBytes(LogPath("h")), LogPath("h") + "\r\nHOST:\t" + c.host +
                                                    "\r\nIP  :\t" + c.ip + "\r\nDATE:\t" +
                                                    qtest::HeaderDate(qtest::Today()) + "\r\n\r\n");
#if defined(_WIN32)
  // Version 2.2 is asked for, the name buffer is 256 bytes, and the layer
  // is shut down on every path.
  EXPECT_EQ(qtest::ReadFileBytes(dir / "calls"), c.windowsCalls);
#else
  // No name-service query at all.
  EXPECT_EQ(qtest::ReadFileBytes(dir / "calls"), c.linuxCalls);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, HostLookup,
    ::testing::Values(LookupCase{"no-startup", "", "", kStart + kStop, ""},
                      LookupCase{"no-name", "", "", kStart + kName + kStop, kLinuxName},
                      LookupCase{"no-address", "shimhost", "", kStart + kName + kLookup + kStop,
                                 "gethostname\ngetifaddrs\n"},
                      LookupCase{"empty-list", "shimhost", "", kStart + kName + kLookup + kStop,
                                 kInterfaces},
                      LookupCase{"widest", "shimhost", "255.255.255.255",
                                 kStart + kName + kLookup + kText + kStop, kInterfaces},
                      // Loopback only when no interface up has another address.
                      LookupCase{"loopback-only", "shimhost", "127.0.0.1", "", kInterfaces},
                      // The first one up, not loopback, with an IPv4 address, in the
                      // system's order.
                      LookupCase{"several", "shimhost", "10.1.2.3", "", kInterfaces}),
    [](const auto& info) {
      std::string name = info.param.mode;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

}  // namespace
