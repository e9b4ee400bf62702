#pragma once

// A network namespace of the test's own, joined to this one by a veth pair, so that a
// client inside it reaches the server as a remote host would. Needs root; created in
// the constructor, removed (with its veth pair) in the destructor.

#include "Support/AddressSlot.h"

#include <functional>
#include <memory>
#include <string>

namespace HttpTest {

class TNetNamespace {
public:
  // Available() tells whether the setup worked; Error() says why not.
  TNetNamespace();
  ~TNetNamespace();
  TNetNamespace(const TNetNamespace&) = delete;
  TNetNamespace& operator=(const TNetNamespace&) = delete;

  bool Available() const { return FAvailable; }
  const std::string& Error() const { return FError; }

  // This side's address of the link (where the remote client finds the server) and the
  // namespace's own address.
  const std::string& HostAddress() const { return FHostAddress; }
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  // The link's broadcast address.
  std::string BroadcastAddress() const { return FSlot ? FSlot->Broadcast4() : std::string(); }

  // Runs body on a new thread that has joined the namespace (a thread's network
  // namespace is its own: sockets it opens live there), and waits for it.
  void RunInside(const std::function<void()>& body) const;

private:
  bool Run(const std::string& command);

  std::unique_ptr<TestSupport::TAddressSlot> FSlot;
  std::string FName;
  std::string FHostLink;
  std::string FHostAddress;
  std::string FRemoteAddress;
  bool FCreated = false;
  bool FAvailable = false;
  std::string FError;
};

} // namespace HttpTest
