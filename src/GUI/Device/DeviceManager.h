#pragma once

// Unit GUI.Connect / polling side: keeps the tree's devices connected and polled. The main
// window owns one manager, calls Tick from its one-second timer and routes the device
// actions (connect, reconnect, rename, remove) here; everything it shows comes back as
// model changes and the signals below.
//
// UI thread only.

#include "Common/Shaping.h"
#include "GUI/Device/NodeDevice.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace GUI {

class IPasswordStore;
class IUserPrompts;
class TDeviceTreeModel;
struct TTreeNode;

class TDeviceManager : public QObject {
  Q_OBJECT
public:
  // model, prompts, passwords: not owned, must outlive the manager.
  TDeviceManager(TDeviceTreeModel& model, IUserPrompts& prompts, IPasswordStore& passwords, QObject* parent = nullptr);
  ~TDeviceManager() override;

  // The text the service's must equal; this build's version unless set (tests).
  void SetConsoleVersion(const QString& version) { FConsoleVersion = version; }
  const QString& ConsoleVersion() const { return FConsoleVersion; }
  // Client time-outs of devices made from now on.
  void SetTimeouts(Common::THttpClientTimeouts timeouts) { FTimeouts = timeouts; }
  // The main window's online-only view: sent with every process table request.
  void SetOnlineOnly(bool value) { FOnlineOnly = value; }

  // The polling step of the one-second timer: process tables of ready devices, the
  // indicators' newest samples, and every 60 ticks (from tick 0) a reconnect of the
  // devices that are not connected. A version mismatch is not retried.
  void Tick();
  std::uint64_t TickCount() const { return FTickCount; }
  // Posts XmlGetProcessTable to every ready device.
  void PollProcessTables();

  // Adds a device node for the host text as typed and connects it.
  TTreeNode* AddDevice(const QString& host, const QString& password, const QString& displayName = {});
  // dsConnecting, then XmlSessionSetup.
  void ConnectDevice(TTreeNode* deviceNode);
  // Replaces the node's device with a new one for its host and password, and connects it.
  void ReconnectDevice(TTreeNode* deviceNode, const QString& password);
  // An empty name shows the node name again.
  void RenameDevices(const std::vector<TTreeNode*>& deviceNodes, const QString& displayName);
  // Asks first; true when the nodes were removed.
  bool RemoveDevices(const std::vector<TTreeNode*>& deviceNodes);

  // The stored list: QSettings group "Auto" ("Count", "Name"i, "Nick"i); passwords in
  // the secret store, or as "Pass"i (Base64) only where no secret store answers.
  void SaveDeviceList();
  void LoadDeviceList();

  // Sums of the ready devices' two-hour histories, after each XmlGetLargeFlow reply.
  const Common::TFlowInfo& TotalRecvFlow() const { return FTotalRecvFlow; }
  const Common::TFlowInfo& TotalSendFlow() const { return FTotalSendFlow; }

  // Reply handlers (public for tests and the windows that send the same commands).
  void OnSessionSetup(TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context);
  void OnDeviceLargeFlow(TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context);
  void OnSettingsSaved(TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context);

  // The three paragraphs of the version warning.
  static QString VersionMismatchText(const QString& nodeName, const QString& serviceVersion,
                                     const QString& consoleVersion);

signals:
  // After each XmlGetLargeFlow reply: the new totals (floating graph, taskbar display).
  void TotalsChanged();
  // Every tick: the newest samples of the ready devices' summed small flows, bytes per
  // second.
  void IndicatorsStepped(std::uint64_t recvRate, std::uint64_t sendRate);

private:
  std::unique_ptr<TNodeDevice> NewDevice(const QString& host, const QString& password);
  void RecomputeTotals();

  TDeviceTreeModel& FModel;
  IUserPrompts& FPrompts;
  IPasswordStore& FPasswords;
  QString FConsoleVersion;
  Common::THttpClientTimeouts FTimeouts = TNodeDevice::DefaultTimeouts();
  bool FOnlineOnly = false;
  std::uint64_t FTickCount = 0;
  Common::TFlowInfo FTotalRecvFlow = Common::TFlowInfo::CreateLarge();
  Common::TFlowInfo FTotalSendFlow = Common::TFlowInfo::CreateLarge();
};

} // namespace GUI
