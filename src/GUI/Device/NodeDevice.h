#pragma once

// Unit GUI.TreeData / device side: one service the console manages. The record fields
// are read and written on the UI thread; the worker thread (DeviceWorker.h) touches only
// the command queue, the HTTP client and the wake event.

#include "Common/HttpComm/GUIHttpClient.h"
#include "Common/Shaping.h"
#include "Common/Types/Event.h"
#include "Common/Types/LockableContainers.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GUI {

class TNodeDevice;
class TDeviceWorker;

enum class TDeviceState : std::uint8_t {
  dsNotConnected = 0, // LastError tells why
  dsConnecting = 1,   // XmlSessionSetup queued or under way
  dsVersionMismatch = 2,
  dsReady = 3,        // polled every second
};

// What a reply refers to. Node contexts carry the tree node's id, not its address: a node
// freed while its command waited can never be mistaken for a new node at the same address.
enum class TContextKind : std::uint8_t { Node = 0, Text = 1, Object = 2, None = 3 };

struct TCommandContext {
  TContextKind DataKind = TContextKind::None;
  std::uint64_t NodeId = 0;        // Node: the tree node's id (DeviceTreeModel.h)
  QString Text;                    // Text
  std::shared_ptr<void> Object;    // Object: freed with the last context holding it

  static TCommandContext ForNode(std::uint64_t nodeId) { return {TContextKind::Node, nodeId, {}, {}}; }
};

// A reply handler. Runs on the UI thread while the worker waits. Raising Common::EAbort
// gives up silently (the node it refers to is gone); any other exception fails the device.
using TReplyCallback = std::function<void(TNodeDevice&, Common::TCommandReader&, const TCommandContext&)>;

struct TCommandItem {
  Common::TXMLCommand Command = Common::TXMLCommand::XmlInvalidCommand;
  std::vector<std::string> Names;
  std::vector<Common::TCommandValue> Values;
  TReplyCallback Callback;
  TCommandContext Context;
};

// The service's common settings as far as the console reads and writes them.
struct TDeviceSettings {
  std::int32_t MonthStarts = 1;
  bool FilterUsed = true;
  QString Password;
};

class TNodeDevice : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString NodeName READ NodeName)
  Q_PROPERTY(QString DisplayName READ DisplayName)
  Q_PROPERTY(QString HostAddress READ HostAddress)
  Q_PROPERTY(QString LastError READ LastError)
  Q_PROPERTY(int State READ StateValue)
  Q_PROPERTY(qint32 RecvLimit READ RecvLimit)
  Q_PROPERTY(qint32 SendLimit READ SendLimit)
  Q_PROPERTY(qint32 RecvDelay READ RecvDelay)
  Q_PROPERTY(qint32 SendDelay READ SendDelay)
  Q_PROPERTY(int CtrlType READ CtrlTypeValue)
public:
  // The service takes this long at most to answer one command before the device gives
  // up on it. A usage query over years of data is the slowest real reply; a service that
  // stalls longer is shown "Not connected" instead of hanging its device.
  static Common::THttpClientTimeouts DefaultTimeouts();

  // UI thread. Starts the worker at once; the device is dsNotConnected until ConnectDevice.
  TNodeDevice(const QString& hostAddress, const QString& password,
              Common::THttpClientTimeouts timeouts = DefaultTimeouts(), QObject* parent = nullptr);
  // UI thread. Stops the worker without waiting for a reply hand-over it requested:
  // queued commands are discarded, a request under way is broken off, no handler runs.
  ~TNodeDevice() noexcept override;

  // Queues a command for the worker. Anything but XmlSessionSetup is dropped unless the
  // device is dsReady. UI thread only.
  void PostCommand(Common::TXMLCommand command, const std::vector<std::string>& names, const TCommandContext& context,
                   TReplyCallback callback, const std::vector<Common::TCommandValue>& values = {});

  void SetState(TDeviceState state) { FState = state; }
  // Closes the client's connection; the next command opens a new one.
  void Disconnect();

  // "name: Not connected (reason)", "name", "name: Version mismatch" or the display name,
  // by state.
  QString ToString() const;
  // Whether the service is this computer's own: connected, and reached at a loopback
  // address (127.0.0.0/8, ::1, "localhost"). The node name the service reports decides
  // nothing: any service may call itself this computer's name.
  bool IsLocal() const;
  QString GetHost() const;
  std::uint64_t GetPeakRate() const;

  const QString& NodeName() const { return FNodeName; }
  void SetNodeName(const QString& value) { FNodeName = value; }
  const QString& DisplayName() const { return FDisplayName; }
  void SetDisplayName(const QString& value) { FDisplayName = value; }
  const QString& HostAddress() const { return FHostAddress; }
  const QString& Password() const { return FPassword; }
  const QString& LastError() const { return FLastError; }
  TDeviceState State() const { return FState; }

  std::int32_t RecvLimit() const { return FRecvLimit; }
  std::int32_t SendLimit() const { return FSendLimit; }
  std::int32_t RecvDelay() const { return FRecvDelay; }
  std::int32_t SendDelay() const { return FSendDelay; }
  Common::TCtrlType CtrlType() const { return FCtrlType; }
  void SetLimits(std::int32_t recvLimit, std::int32_t sendLimit, std::int32_t recvDelay, std::int32_t sendDelay,
                 Common::TCtrlType ctrlType);

  Common::TFlowInfo& RecvFlow() { return FRecvFlow; }
  Common::TFlowInfo& SendFlow() { return FSendFlow; }
  const Common::TFlowInfo& RecvFlow() const { return FRecvFlow; }
  const Common::TFlowInfo& SendFlow() const { return FSendFlow; }
  Common::TFlowInfo& LargeRecvFlow() { return FLargeRecvFlow; }
  Common::TFlowInfo& LargeSendFlow() { return FLargeSendFlow; }
  const Common::TFlowInfo& LargeRecvFlow() const { return FLargeRecvFlow; }
  const Common::TFlowInfo& LargeSendFlow() const { return FLargeSendFlow; }

  TDeviceSettings& Settings() { return FSettings; }
  // After XmlSetSettings succeeded: later commands use the new password. Must be called
  // from a reply handler (the worker is then waiting, so the client is not in use).
  void ApplyNewPassword(const QString& password);

  // The failure step on the UI thread: LastError from the message (CR LF pairs become
  // ": ", all lower case), state dsNotConnected, Updated.
  void SetFailure(const QString& message);
  static QString FormatError(const QString& message);

  // Commands waiting for the worker (tests and diagnostics).
  int QueuedCount();

signals:
  // After each handled reply and after each failure (the tree repaints).
  void Updated();

private:
  friend class TDeviceWorker;

  // One request of the worker to run code on the UI thread.
  struct THandOver {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Finished = false;  // guarded by Lock
    bool Cancelled = false; // guarded by Lock
    std::exception_ptr Error;
  };

  // Worker thread: runs work on the UI thread and waits for it. False when the device is
  // being stopped (work did not run); rethrows what work raised.
  bool HandOver(const std::function<void()>& work);

  int StateValue() const { return static_cast<int>(FState); }
  int CtrlTypeValue() const { return FCtrlType; }

  QString FNodeName;
  QString FDisplayName;
  QString FHostAddress;
  QString FPassword;
  QString FLastError;
  std::int32_t FRecvLimit = 0;
  std::int32_t FSendLimit = 0;
  std::int32_t FRecvDelay = 0;
  std::int32_t FSendDelay = 0;
  Common::TCtrlType FCtrlType = Common::ctRegular;
  Common::TFlowInfo FRecvFlow = Common::TFlowInfo::CreateSmall();
  Common::TFlowInfo FSendFlow = Common::TFlowInfo::CreateSmall();
  Common::TFlowInfo FLargeRecvFlow = Common::TFlowInfo::CreateLarge();
  Common::TFlowInfo FLargeSendFlow = Common::TFlowInfo::CreateLarge();
  TDeviceSettings FSettings;
  TDeviceState FState = TDeviceState::dsNotConnected;

  // Worker side. The client is used by the worker alone, except Disconnect, which the
  // UI thread may call to break off a request (the client allows that from any thread).
  std::unique_ptr<Common::TGUIHttpClient> FClient; // null when the host text is unusable
  std::string FClientError;                         // why FClient is null
  Common::TLockableObjectQueue<TCommandItem> FQueue;
  Common::TEvent FWakeEvent;

  std::mutex FHandOverLock;
  bool FStopping = false;                  // guarded by FHandOverLock
  std::shared_ptr<THandOver> FPending;     // guarded by FHandOverLock

  std::unique_ptr<TDeviceWorker> FWorker; // last: stopped first
};

} // namespace GUI
