#pragma once

// Shared fixture of the diversion tests: a fresh simulated network with a manual clock,
// selected as the process-wide backend for the duration of one test.

#include "Platform/Divert/DivertBackend.h"
#include "Platform/Sim/SimNetwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace DivertTest {

using namespace Platform::Divert;

// The filter texts the engine builds with the LAN filter switch off.
inline const std::string kBaseFilter = "!loopback && (tcp || udp)";
inline const std::string kRecvFilter = "!impostor && " + kBaseFilter;

class TSimFixture : public ::testing::Test {
protected:
  void SetUp() override {
    FNet = Platform::Sim::TSimNetwork::Create([this] { return FNowMs.load(); });
    SelectBackend(FNet);
  }
  void TearDown() override { SelectBackend(IDivertBackendPtr()); }

  HANDLE OpenOrFail(const std::string& filter, WINDIVERT_LAYER layer, INT16 priority, UINT64 flags) {
    const HANDLE handle = WinDivertOpen(filter.c_str(), layer, priority, flags);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << GetLastErrorText();
    return handle;
  }

  std::atomic<std::uint64_t> FNowMs{1000};
  Platform::Sim::TSimNetworkPtr FNet;
};

} // namespace DivertTest
