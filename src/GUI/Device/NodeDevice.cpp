/*
 * Implements one device: its HTTP client, the command queue drained by its TDeviceWorker thread,
 * and the state and text the tree shows. PostCommand queues on the UI thread and sets the wake
 * event. The worker sends the command and calls HandOver, which queues the reply's work to this
 * object on the UI thread and blocks until it has run or the device starts stopping. The
 * destructor cancels a pending hand-over and breaks off the client before joining the worker.
 */
#include "GUI/Device/NodeDevice.h"

#include "GUI/Device/DeviceWorker.h"
#include "GUI/Lang/Translate.h"

#include <QHostAddress>
#include <QMetaObject>

#include <algorithm>

namespace GUI {

Common::THttpClientTimeouts TNodeDevice::DefaultTimeouts() {
  using namespace std::chrono_literals;
  // Five seconds for the first timeout field and thirty for the other two.
  return {5'000ms, 30'000ms, 30'000ms};
}

TNodeDevice::TNodeDevice(const QString& hostAddress, const QString& password, Common::THttpClientTimeouts timeouts,
                         QObject* parent)
    : QObject(parent), FNodeName(hostAddress), FHostAddress(hostAddress), FPassword(password),
      FLastError(QStringLiteral("none")) {
  // When no client can be made, FClient stays empty and the worker fails each command with
  // FClientError.
  try {
    FClient = std::make_unique<Common::TGUIHttpClient>(hostAddress.toStdString(), password.toStdString(),
                                                       Common::TGUIHttpClient::DefaultPort, timeouts);
  } catch (const std::exception& e) {
    FClientError = e.what();
  }
  // Made last because the worker thread starts in its constructor and uses the client and queue.
  FWorker = std::make_unique<TDeviceWorker>(*this);
}

TNodeDevice::~TNodeDevice() noexcept {
  // Terminate stops the loop, FStopping blocks new hand-overs, and cancelling the pending one
  // wakes a worker waiting in HandOver.
  FWorker->Terminate();
  std::shared_ptr<THandOver> pending;
  {
    std::lock_guard guard(FHandOverLock);
    FStopping = true;
    pending = FPending;
  }
  if (pending) {
    std::lock_guard guard(pending->Lock);
    pending->Cancelled = true;
    pending->Changed.notify_all();
  }
  // A request under way is broken off rather than waited for: a stalled service must not
  // freeze the console for the client's read time-out.
  if (FClient) FClient->Disconnect();
  // The worker is joined before the queue it drains is cleared.
  FWorker->WaitFor();
  FWorker.reset();
  std::lock_guard guard(FQueue);
  FQueue.Clear();
}

// Returns true when work ran and false when the device was stopping or cancelled the call. An
// exception from work is rethrown on the calling worker thread. work is held by reference, which
// the blocking wait below keeps valid.
bool TNodeDevice::HandOver(const std::function<void()>& work) {
  auto handOver = std::make_shared<THandOver>();
  {
    std::lock_guard guard(FHandOverLock);
    if (FStopping) return false;
    FPending = handOver;
  }
  // Queued to this object: Qt also drops the call should the object be gone by then.
  QMetaObject::invokeMethod(
      this,
      [handOver, &work] {
        {
          std::lock_guard guard(handOver->Lock);
          // The Cancelled check happens under the same lock the destructor takes to set it.
          if (handOver->Cancelled) return; // the device is being stopped: work is gone
        }
        std::exception_ptr error;
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
        std::lock_guard guard(handOver->Lock);
        handOver->Error = error;
        handOver->Finished = true;
        handOver->Changed.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(handOver->Lock);
  // Wakes on either outcome, so a destructor that never lets the UI run the work still releases
  // the worker.
  handOver->Changed.wait(lock, [&] { return handOver->Finished || handOver->Cancelled; });
  const bool finished = handOver->Finished;
  const std::exception_ptr error = handOver->Error;
  lock.unlock();
  {
    std::lock_guard guard(FHandOverLock);
    FPending.reset();
  }
  if (error) std::rethrow_exception(error);
  return finished;
}

void TNodeDevice::PostCommand(Common::TXMLCommand command, const std::vector<std::string>& names,
                              const TCommandContext& context, TReplyCallback callback,
                              const std::vector<Common::TCommandValue>& values) {
  // Other commands to a device that is not ready are dropped silently, and their callback never
  // runs.
  if (FState != TDeviceState::dsReady && command != Common::TXMLCommand::XmlSessionSetup) return;
  auto item = std::make_unique<TCommandItem>();
  item->Command = command;
  item->Names = names;
  item->Values = values;
  item->Callback = std::move(callback);
  item->Context = context;
  {
    std::lock_guard guard(FQueue);
    FQueue.Enqueue(std::move(item));
  }
  // The event is set after enqueueing, so the woken worker finds the item.
  FWakeEvent.Set();
}

int TNodeDevice::QueuedCount() {
  std::lock_guard guard(FQueue);
  return FQueue.Count();
}

void TNodeDevice::Disconnect() {
  if (FClient) FClient->Disconnect();
}

void TNodeDevice::SetLimits(std::int32_t recvLimit, std::int32_t sendLimit, std::int32_t recvDelay,
                            std::int32_t sendDelay, Common::TCtrlType ctrlType) {
  FRecvLimit = recvLimit;
  FSendLimit = sendLimit;
  FRecvDelay = recvDelay;
  FSendDelay = sendDelay;
  FCtrlType = ctrlType;
}

void TNodeDevice::ApplyNewPassword(const QString& password) {
  FPassword = password;
  FSettings.Password = password;
  // The client has no password setter: a new client for the same host, made while the
  // worker waits for this handler, so nothing else uses the old one.
  try {
    // The new client uses DefaultTimeouts rather than the manager's timeouts. If it cannot be
    // made, FClient is empty and later commands fail with FClientError.
    FClient = std::make_unique<Common::TGUIHttpClient>(FHostAddress.toStdString(), password.toStdString(),
                                                       Common::TGUIHttpClient::DefaultPort, DefaultTimeouts());
  } catch (const std::exception& e) {
    FClient.reset();
    FClientError = e.what();
  }
}

QString TNodeDevice::FormatError(const QString& message) {
  QString text = message;
  // "Could not connect\r\nRefused" becomes "could not connect: refused", which fits the one-line
  // "Not connected (...)" text.
  text.replace(QStringLiteral("\r\n"), QStringLiteral(": "));
  return text.toLower();
}

void TNodeDevice::SetFailure(const QString& message) {
  FLastError = FormatError(message);
  FState = TDeviceState::dsNotConnected;
  emit Updated();
}

QString TNodeDevice::ToString() const {
  // For example "srv: Not connected (incorrect password)". The display name is shown only while
  // the device is ready.
  switch (FState) {
  case TDeviceState::dsNotConnected:
    return QStringLiteral("%1: %2 (%3)").arg(FNodeName, Translate(QStringLiteral("Not connected")), FLastError);
  case TDeviceState::dsConnecting:
    return FNodeName;
  case TDeviceState::dsVersionMismatch:
    return QStringLiteral("%1: %2").arg(FNodeName, Translate(QStringLiteral("Version mismatch")));
  case TDeviceState::dsReady:
    return FDisplayName.isEmpty() ? FNodeName : FDisplayName;
  }
  return FNodeName;
}

bool TNodeDevice::IsLocal() const {
  if (FState != TDeviceState::dsReady || !FClient) return false;
  const std::string& host = FClient->Url().Host;
  // A literal address decides by loopback. Other text is judged as a name, with no lookup.
  if (const QHostAddress address(QString::fromStdString(host)); !address.isNull()) return address.isLoopback();
  // Names under "localhost" resolve to loopback only (RFC 6761), without asking anyone.
  const QString name = QString::fromStdString(host).toLower();
  return name == QStringLiteral("localhost") || name == QStringLiteral("localhost.") ||
         name.endsWith(QStringLiteral(".localhost")) || name.endsWith(QStringLiteral(".localhost."));
}

QString TNodeDevice::GetHost() const {
  // Ready devices show the node name the service sent, and others the client's host or, with no
  // client, the typed address.
  if (FState == TDeviceState::dsReady) return FNodeName;
  return FClient ? QString::fromStdString(FClient->Host()) : FHostAddress;
}

// The larger of the two small histories' maxima.
std::uint64_t TNodeDevice::GetPeakRate() const { return std::max(FRecvFlow.GetMax(), FSendFlow.GetMax()); }

} // namespace GUI
