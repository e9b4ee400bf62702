// The WinDivert operations' own checks, error numbers and texts, and backend selection.

#include "DivertTestSupport.h"

#include "Platform/Sim/PacketBuilder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Platform::Divert;
using DivertTest::kBaseFilter;
using DivertTest::kRecvFilter;

namespace {

// FNet, OpenOrFail and the sim backend come unchanged from TSimFixture.
class DivertApi : public DivertTest::TSimFixture {};

} // namespace

TEST_F(DivertApi, OpensTheEngineHandles) {
  struct Case {
    // The filter is held by reference, which stays valid because it binds to the namespace-level
    // kBaseFilter and kRecvFilter.
    const std::string& filter;
    WINDIVERT_LAYER layer;
    INT16 priority;
    UINT64 flags;
  };
  // The flag values 5 and 9 are the sniff combinations that DivertAddressTests pins. Each case
  // also gets WINDIVERT_FLAG_NO_INSTALL added.
  const Case cases[] = {
      {kBaseFilter, WINDIVERT_LAYER_FLOW, 1, 5},
      {kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, 4},
      {kRecvFilter, WINDIVERT_LAYER_NETWORK, 0, 5},
      {kBaseFilter, WINDIVERT_LAYER_NETWORK, -1, 8},
      {kBaseFilter, WINDIVERT_LAYER_NETWORK, -1, 9},
  };
  for (const auto& c : cases) {
    const HANDLE handle = WinDivertOpen(c.filter.c_str(), c.layer, c.priority, c.flags | WINDIVERT_FLAG_NO_INSTALL);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << c.flags << ": " << GetLastErrorText();
    EXPECT_TRUE(WinDivertClose(handle));
  }
  // The count returning to zero shows that each WinDivertClose released the handle its open took.
  EXPECT_EQ(FNet->Stats().OpenHandles, 0u);
}

TEST_F(DivertApi, BadArgumentsFailOpenWithInvalidParameter) {
  struct Case {
    const char* filter;
    UINT32 layer;
    INT16 priority;
    UINT64 flags;
    const char* text;
  };
  const Case cases[] = {
      {"tcp", 5, 0, 0, "The parameter is incorrect. Unknown layer 5."},
      {"tcp", 0, 30001, 0, "The parameter is incorrect. Priority 30001 is outside -30000 to 30000."},
      {"tcp", 0, -30001, 0, "The parameter is incorrect. Priority -30001 is outside -30000 to 30000."},
      {"tcp", 0, 0, 0x80, "The parameter is incorrect. Invalid flags 0x80."},
      {"tcp", 0, 0, 0xC, "The parameter is incorrect. Invalid flags 0xc."},
      {"tcp ||", 0, 0, 0,
       "The parameter is incorrect. Filter error at position 7: expected a filter term, found the end of the filter."},
      {"!impostor", 2, 0, 5,
       "The parameter is incorrect. Filter error at position 2: field 'impostor' is not valid for the FLOW layer."},
      {nullptr, 0, 0, 0, "The parameter is incorrect. No filter text."},
  };
  for (const auto& c : cases) {
    // The error is reset before each case, so the checks see what this failing open set rather
    // than a leftover code.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WinDivertOpen(c.filter, static_cast<WINDIVERT_LAYER>(c.layer), c.priority, c.flags), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.text;
    EXPECT_EQ(GetLastErrorText(), c.text);
  }
  EXPECT_EQ(FNet->Stats().OpenHandles, 0u);
}

TEST_F(DivertApi, BackendsAndTheirFailures) {
  // The sim backend refuses what it does not simulate, and the FLOW layer's rules.
  EXPECT_EQ(WinDivertOpen("true", WINDIVERT_LAYER_SOCKET, 0, 1), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(WinDivertOpen("true", WINDIVERT_LAYER_FLOW, 0, WINDIVERT_FLAG_RECV_ONLY), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  SelectBackend(TDivertBackendKind::Linux);
  EXPECT_EQ(CurrentBackend()->Name(), "linux");
  // 0x15 is WINDIVERT_FLAG_NO_INSTALL (0x10) added to the sniff and receive-only value 5. The
  // linux backend rejects the SOCKET layer whatever the flags.
  EXPECT_EQ(WinDivertOpen("true", WINDIVERT_LAYER_SOCKET, 1, 0x15), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_NE(GetLastErrorText().find("offers the NETWORK and FLOW layers only"), std::string::npos);
  try {
    RaiseLastDivertError("WinDivertOpen");
    FAIL();
  } catch (const EDivertError& e) {
    EXPECT_EQ(e.ErrorCode(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(e.Message().rfind("WinDivertOpen: The request is not supported. The linux backend", 0), 0u) << e.Message();
    // The message ends with the error's number in parentheses, and " (50)" is five characters
    // long.
    EXPECT_EQ(e.Message().substr(e.Message().size() - 5), " (50)");
  }

  // With an empty backend selected, opening fails with ERROR_FILE_NOT_FOUND.
  SelectBackend(IDivertBackendPtr());
  EXPECT_EQ(WinDivertOpen("true", WINDIVERT_LAYER_NETWORK, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // Reselecting the sim backend is checked by opening and closing a handle on it.
  SelectBackend(TDivertBackendKind::Sim);
  ASSERT_TRUE(CurrentBackend());
  EXPECT_EQ(CurrentBackend()->Name(), "sim");
  const HANDLE handle = WinDivertOpen("true", WINDIVERT_LAYER_NETWORK, 0, 0);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WinDivertClose(handle));

  TDivertBackendKind kind;
  EXPECT_TRUE(TryParseBackendKind("linux", kind));
  EXPECT_EQ(kind, TDivertBackendKind::Linux);
  EXPECT_TRUE(TryParseBackendKind("sim", kind));
  EXPECT_EQ(kind, TDivertBackendKind::Sim);
  // Backend names are matched by exact case, and an empty name is refused.
  EXPECT_FALSE(TryParseBackendKind("Sim", kind));
  EXPECT_FALSE(TryParseBackendKind("", kind));
}

TEST_F(DivertApi, HandleAndBufferChecks) {
  WINDIVERT_ADDRESS addr[256] = {};
  std::uint8_t buffer[100];
  // The value 7 is only a marker, since none of the calls below should succeed.
  UINT recvLen = 7;

  // Unknown and closed handles.
  EXPECT_FALSE(WinDivertRecv(12345, buffer, sizeof buffer, &recvLen, addr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(WinDivertShutdown(INVALID_HANDLE_VALUE, WINDIVERT_SHUTDOWN_RECV));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  const HANDLE handle = OpenOrFail("true", WINDIVERT_LAYER_NETWORK, 0, 0);
  EXPECT_TRUE(WinDivertClose(handle));
  EXPECT_FALSE(WinDivertClose(handle));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  const HANDLE open = OpenOrFail("true", WINDIVERT_LAYER_NETWORK, 0, 0);
  // A record is 80 bytes, so 79 is one byte short of a record, and 256 records are more than
  // RecvEx accepts.
  for (const UINT addrLen : {0u, 79u, 256u * 80u}) {
    UINT length = addrLen;
    EXPECT_FALSE(WinDivertRecvEx(open, buffer, sizeof buffer, &recvLen, 0, addr, &length, nullptr)) << addrLen;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << addrLen;
  }
  UINT length = 80;
  EXPECT_FALSE(WinDivertRecvEx(open, buffer, sizeof buffer, &recvLen, 1, addr, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WinDivertShutdown(open, static_cast<WINDIVERT_SHUTDOWN>(4)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // SendEx: the packets and the records must pair up one to one.
  const auto a = Platform::Sim::BuildTcpPacket("10.0.0.1", 1, "10.0.0.2", 2, 10);
  auto two = a;
  two.insert(two.end(), a.begin(), a.end());
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    UINT records;
    UINT64 flags;
  };
  auto garbage = two;
  // Byte a.size() is the first byte of the second packet, and 0x99 puts 9 in its version nibble.
  garbage[a.size()] = 0x99; // second packet's version
  const Case cases[] = {
      {"two packets, one record", two, 1, 0},
      {"one packet, two records", a, 2, 0},
      {"second packet not IP", garbage, 2, 0},
      {"flags", a, 1, 1},
      {"no records", a, 0, 0},
      {"256 records", a, 256, 0},
  };
  for (const auto& c : cases) {
    // Starting at 99 shows that each rejected send sets the count to zero.
    UINT sent = 99;
    EXPECT_FALSE(WinDivertSendEx(open, c.bytes.data(), static_cast<UINT>(c.bytes.size()), &sent, c.flags, addr,
                                 c.records * 80, nullptr))
        << c.name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(sent, 0u) << c.name;
  }
  // 81 is not a whole number of 80-byte records, and here the sent pointer is null.
  EXPECT_FALSE(WinDivertSendEx(open, a.data(), static_cast<UINT>(a.size()), nullptr, 0, addr, 81, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Nothing reached the simulated network, so every rejected send was stopped before delivery.
  EXPECT_EQ(FNet->Stats().Delivered, 0u);
  EXPECT_TRUE(WinDivertClose(open));
}

TEST_F(DivertApi, LastErrorIsPerThread) {
  SetLastError(ERROR_IO_PENDING);
  // The new thread starts with ERROR_SUCCESS, and its own failure does not change the
  // ERROR_IO_PENDING this thread set.
  std::thread other([] {
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WinDivertOpen("(", WINDIVERT_LAYER_NETWORK, 0, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  });
  other.join();
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(GetLastErrorText(), "Overlapped I/O operation is in progress.");
  EXPECT_EQ(SysErrorMessage(ERROR_NO_DATA), "The pipe is being closed.");
  // A code with no known text falls back to "Unknown error" followed by the number.
  EXPECT_EQ(SysErrorMessage(4242), "Unknown error 4242.");
}
