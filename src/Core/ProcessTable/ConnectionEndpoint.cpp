#include "Core/ProcessTable/ConnectionEndpoint.h"

#include "Common/Exceptions.h"

namespace Core {

TConnectionEndpoint::TConnectionEndpoint(const Common::TIPAddr& Addr, std::uint16_t Port) {
  SetAddr(Addr);
  SetPort(Port);
}

void TConnectionEndpoint::SetAddr(const Common::TIPAddr& Value) {
  QL_ASSERT("Core.ProcessTable", FAddr.IsUnspecified());
  FAddr = Value;
}

void TConnectionEndpoint::SetPort(std::uint16_t Value) {
  QL_ASSERT("Core.ProcessTable", FPort == 0);
  FPort = Value;
}

// The address and port read below are written once, before the connection is published in
// its process's map, so reading them here without the table lock is safe.

std::string TConnectionEndpoint::HostName() {
  std::lock_guard lock(FCriticalSection);
  if (FHostName.empty())
    return FAddr.ToString();
  return FHostName;
}

void TConnectionEndpoint::SetHostName(const std::string& Value) {
  std::lock_guard lock(FCriticalSection);
  FHostName = Value;
}

std::string TConnectionEndpoint::PortName() {
  std::lock_guard lock(FCriticalSection);
  if (FPortName.empty())
    FPortName = std::to_string(FPort);
  return FPortName;
}

std::string TConnectionEndpoint::Location() {
  std::lock_guard lock(FCriticalSection);
  return FLocation.empty() ? std::string(UnknownLocation) : FLocation;
}

void TConnectionEndpoint::SetLocation(const std::string& Value) {
  std::lock_guard lock(FCriticalSection);
  FLocation = Value;
}

} // namespace Core
