#include "GUI/Device/DeviceWorker.h"

#include "Common/HttpComm/CommonHttpComm.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Types/UITypes.h"

#include <array>

namespace GUI {

QString ClientErrorText(const std::exception& error) {
  using K = Common::EHttpSocketException::TKind;
  if (dynamic_cast<const Common::EHttpIncorrectPassword*>(&error)) return Translate(QStringLiteral("Incorrect password"));
  const auto* socket = dynamic_cast<const Common::EHttpSocketException*>(&error);
  if (!socket || socket->Url().empty()) return QString::fromUtf8(error.what());
  const QString url = QString::fromStdString(socket->Url());
  const QString detail = QString::fromStdString(socket->Detail());
  switch (socket->Kind()) {
  case K::Connect: return FormatText(Translate(QStringLiteral("Could not connect to %s")), {url});
  case K::ConnectTimeout: return FormatText(Translate(QStringLiteral("Connection to %s timed out")), {url});
  case K::Read:
    return FormatText(Translate(QStringLiteral("Connection to %s was closed or timed out while waiting for the reply")),
                      {url});
  case K::Write:
    return FormatText(Translate(QStringLiteral("Connection to %s was closed or timed out while sending the request")),
                      {url});
  case K::TooLarge: return FormatText(Translate(QStringLiteral("Reply from %s is larger than %d MiB")), {url, detail});
  case K::Other: return FormatText(Translate(QStringLiteral("HTTP request to %s failed: %s")), {url, detail});
  }
  return QString::fromUtf8(error.what());
}

TDeviceWorker::TDeviceWorker(TNodeDevice& device) : FDevice(device) { Start(); }

TDeviceWorker::~TDeviceWorker() { TerminateAndWait(); }

void TDeviceWorker::Execute() {
  const std::array<Common::TEvent*, 2> events{&FShutdown, &FDevice.FWakeEvent};
  while (!Terminated()) {
    if (Common::WaitForAnyEvent(events, Common::TEvent::Infinite) == 0) break;
    while (!Terminated() && Drain()) {
    }
  }
}

bool TDeviceWorker::Drain() {
  std::unique_ptr<TCommandItem> item;
  {
    std::lock_guard guard(FDevice.FQueue);
    if (FDevice.FQueue.Count() == 0) return false;
    item = FDevice.FQueue.Dequeue();
  }
  try {
    if (!FDevice.FClient) throw Common::EHttpSocketException(FDevice.FClientError);
    FDevice.FClient->SendCommand(item->Command, item->Names, item->Values);
    if (Terminated()) return false;
    TNodeDevice& device = FDevice;
    Common::TCommandReader& reader = FDevice.FClient->Reader();
    FDevice.HandOver([&device, &reader, &item] {
      try {
        if (item->Callback) item->Callback(device, reader, item->Context);
      } catch (const Common::EAbort&) {
        return; // the reply's node is gone: nothing to show
      }
      emit device.Updated();
    });
  } catch (const Common::EHttpProtocolException& e) {
    // The body of a refused request carries the service's reason; a short, printable one
    // is worth showing beside the status line.
    std::string message = e.what();
    const std::string& reason = e.ErrorMessage();
    if (!reason.empty() && reason.size() <= 200 &&
        reason.find_first_of(std::string("\0\r\n", 3)) == std::string::npos)
      message += ": " + reason;
    Fail(message);
  } catch (const Common::EHttpSocketException& e) {
    Fail([&e] { return ClientErrorText(e); });
  } catch (const Common::EHttpIncorrectPassword& e) {
    Fail([&e] { return ClientErrorText(e); });
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  return true;
}

void TDeviceWorker::Fail(const std::string& message) {
  const QString text = QString::fromStdString(message);
  Fail([&text] { return text; });
}

void TDeviceWorker::Fail(const std::function<QString()>& text) {
  {
    std::lock_guard guard(FDevice.FQueue);
    FDevice.FQueue.Clear();
  }
  if (FDevice.FClient) FDevice.FClient->Disconnect();
  if (Terminated()) return;
  TNodeDevice& device = FDevice;
  try {
    device.HandOver([&device, &text] { device.SetFailure(text()); });
  } catch (const std::exception&) {
    // Only an allocation failure could get here; the device keeps its last state.
  }
}

} // namespace GUI
