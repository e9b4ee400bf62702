#include "GUI/Device/DeviceWorker.h"

#include "Common/HttpComm/CommonHttpComm.h"
#include "GUI/Device/NodeDevice.h"
#include "GUI/Lang/Translate.h"

#include <QStringList>

#include <array>

namespace GUI {

namespace {

// The translated template with its %s and %d filled in order (the device code stays free
// of the widget-side helpers, so the merge fuzzer can link it with Qt Core alone).
QString Fill(const QString& text, const QStringList& args) {
  QString result;
  qsizetype next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text.at(i) == u'%' && i + 1 < text.size() && (text.at(i + 1) == u's' || text.at(i + 1) == u'd') &&
        next < args.size()) {
      result.append(args.at(next++));
      ++i;
    } else {
      result.append(text.at(i));
    }
  }
  return result;
}

const Common::TXMLLimits& ConsoleReplyLimits() {
  static const Common::TXMLLimits limits{TReplyLimits::MaxBytes, TReplyLimits::MaxItems, TReplyLimits::MaxText,
                                         TReplyLimits::MaxLongText, {"recv-flow", "send-flow", "icon"}};
  return limits;
}

} // namespace

QString ClientErrorText(const std::exception& error) {
  using K = Common::EHttpSocketException::TKind;
  if (dynamic_cast<const Common::EHttpIncorrectPassword*>(&error)) return Translate(QStringLiteral("Incorrect password"));
  const auto* socket = dynamic_cast<const Common::EHttpSocketException*>(&error);
  if (!socket || socket->Url().empty()) return QString::fromUtf8(error.what());
  const QString url = QString::fromStdString(socket->Url());
  const QString detail = QString::fromStdString(socket->Detail());
  switch (socket->Kind()) {
  case K::Connect: return Fill(Translate(QStringLiteral("Could not connect to %s")), {url});
  case K::ConnectTimeout: return Fill(Translate(QStringLiteral("Connection to %s timed out")), {url});
  case K::Read:
    return Fill(Translate(QStringLiteral("Connection to %s was closed or timed out while waiting for the reply")),
                      {url});
  case K::Write:
    return Fill(Translate(QStringLiteral("Connection to %s was closed or timed out while sending the request")),
                      {url});
  case K::TooLarge: return Fill(Translate(QStringLiteral("Reply from %s is larger than %d MiB")), {url, detail});
  case K::Other: return Fill(Translate(QStringLiteral("HTTP request to %s failed: %s")), {url, detail});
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
    // Checked here, on the worker: the UI thread never sees a reply it would take long
    // to merge.
    if (!reader.WithinLimits(ConsoleReplyLimits())) {
      Fail([] { return Translate(QStringLiteral("The reply is too large")); });
      return true;
    }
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
