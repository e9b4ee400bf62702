/*
 * Runs the devices of the tree model from first connect to removal. AddDevice and ReconnectDevice
 * build a TNodeDevice, and ConnectDevice queues XmlSessionSetup. The reply handler OnSessionSetup
 * checks the version, reads settings and limits, marks the device ready and asks for its large
 * flow history, whose handler rebuilds the totals. Handlers run on the UI thread while the
 * device's worker waits in HandOver, so they change the model directly. Tick polls process tables,
 * signals the summed small flows and retries unconnected devices, and SaveDeviceList and
 * LoadDeviceList keep the list in QSettings with passwords in the secret store or the file.
 */
#include "GUI/Device/DeviceManager.h"

#include "Common/Base64.h"
#include "Common/Exceptions.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Types/Version.h"
#include "GUI/Device/PasswordStore.h"
#include "GUI/Device/PrivateSettingsFile.h"
#include "GUI/Device/UserPrompts.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Model/DeviceTreeModel.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace GUI {

namespace {

const QString kAutoGroup = QStringLiteral("Auto");
// Set once the user was told that passwords are kept in the settings file.
const QString PLAIN_NOTICE_KEY = QStringLiteral("PlainPasswordNotice");

// Fills the "%s" places of a translated text in order.
QString FormatS(QString text, const QStringList& args) {
  // from moves past each inserted argument, so a "%s" inside an argument is never filled. For
  // example, "%s of %s" with {"a%s", "b"} gives "a%s of b". Once no place is left the remaining
  // arguments are ignored, and places without an argument stay "%s".
  qsizetype from = 0;
  for (const QString& arg : args) {
    const qsizetype at = text.indexOf(QStringLiteral("%s"), from);
    if (at < 0) break;
    text.replace(at, 2, arg);
    from = at + arg.size();
  }
  return text;
}

// Keys are "Device0", "Device1" and so on by list position, so a device's secret follows its
// position in the list, not its host.
QString PasswordKey(int index) { return QStringLiteral("Device%1").arg(index); }

QString EncodePassword(const QString& password) {
  const QByteArray bytes = password.toUtf8();
  // The UTF-8 bytes of the password are Base64 encoded with CRLF line breaks every 76 characters.
  return QString::fromStdString(Common::Base64Encode(bytes.constData(), static_cast<std::size_t>(bytes.size()),
                                                     Common::TBase64Lines::Crlf76));
}

QString DecodePassword(const QString& text) {
  // Reverses EncodePassword, from Base64 back to bytes and then to UTF-8 text.
  const std::vector<std::uint8_t> bytes = Common::Base64Decode(text.toStdString());
  return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

TDeviceManager::TDeviceManager(TDeviceTreeModel& model, IUserPrompts& prompts, IPasswordStore& passwords,
                               QObject* parent)
    : QObject(parent), FModel(model), FPrompts(prompts), FPasswords(passwords),
      FConsoleVersion(QString::fromStdString(Common::GetVersionText())) {}

TDeviceManager::~TDeviceManager() = default;

// Each device gets the timeouts current at its creation, so SetTimeouts also reaches the devices
// that ReconnectDevice makes later.
std::unique_ptr<TNodeDevice> TDeviceManager::NewDevice(const QString& host, const QString& password) {
  return std::make_unique<TNodeDevice>(host, password, FTimeouts);
}

void TDeviceManager::PollProcessTables() {
  // Only ready devices are asked. The context carries the node id for the model's handler, and
  // FOnlineOnly goes as the value of "online".
  for (int i = 0; i < FModel.DeviceCount(); ++i) {
    TTreeNode* node = FModel.DeviceNode(i);
    if (node->Device->State() != TDeviceState::dsReady) continue;
    node->Device->PostCommand(Common::TXMLCommand::XmlGetProcessTable, {"online"}, TCommandContext::ForNode(node->Id),
                              FModel.ProcessTableHandler(), {FOnlineOnly});
  }
}

void TDeviceManager::Tick() {
  PollProcessTables();

  // Small histories of the ready devices are summed and only the newest sample, item 0, is
  // signalled.
  Common::TFlowInfo recv = Common::TFlowInfo::CreateSmall();
  Common::TFlowInfo send = Common::TFlowInfo::CreateSmall();
  for (int i = 0; i < FModel.DeviceCount(); ++i) {
    const TNodeDevice& device = *FModel.DeviceNode(i)->Device;
    if (device.State() != TDeviceState::dsReady) continue;
    recv.SumUp(device.RecvFlow());
    send.SumUp(device.SendFlow());
  }
  emit IndicatorsStepped(recv.GetItem(0), send.GetItem(0));

  // True on tick 0 and then every 60th tick, so the first Tick already retries. Only
  // dsNotConnected devices qualify, which leaves connecting and version-mismatched ones alone.
  if (FTickCount % 60 == 0) {
    for (int i = 0; i < FModel.DeviceCount(); ++i) {
      TTreeNode* node = FModel.DeviceNode(i);
      if (node->Device->State() == TDeviceState::dsNotConnected) ConnectDevice(node);
    }
  }
  ++FTickCount;
}

TTreeNode* TDeviceManager::AddDevice(const QString& host, const QString& password, const QString& displayName) {
  std::unique_ptr<TNodeDevice> device = NewDevice(host, password);
  // The display name is set before the model takes the device, so the node appears with it.
  device->SetDisplayName(displayName);
  TTreeNode* node = FModel.AddDevice(std::move(device));
  ConnectDevice(node);
  return node;
}

void TDeviceManager::ConnectDevice(TTreeNode* deviceNode) {
  TNodeDevice& device = deviceNode->DeviceRecord();
  // The state changes before posting. PostCommand accepts XmlSessionSetup in any state, while
  // other commands wait for dsReady.
  device.SetState(TDeviceState::dsConnecting);
  device.PostCommand(Common::TXMLCommand::XmlSessionSetup, {}, TCommandContext::ForNode(deviceNode->Id),
                     [this](TNodeDevice& d, Common::TCommandReader& r, const TCommandContext& c) {
                       OnSessionSetup(d, r, c);
                     });
  FModel.DeviceChanged(&device);
}

void TDeviceManager::ReconnectDevice(TTreeNode* deviceNode, const QString& password) {
  // The host comes from the device that is about to be replaced, and the new one gets a fresh
  // client with the new password.
  const QString host = deviceNode->DeviceRecord().HostAddress();
  FModel.ReplaceDevice(deviceNode, NewDevice(host, password));
  ConnectDevice(deviceNode);
}

void TDeviceManager::RenameDevices(const std::vector<TTreeNode*>& deviceNodes, const QString& displayName) {
  for (TTreeNode* node : deviceNodes) {
    // An empty name makes ToString fall back to the node name.
    node->DeviceRecord().SetDisplayName(displayName);
    FModel.DeviceChanged(node->Device.get());
  }
}

bool TDeviceManager::RemoveDevices(const std::vector<TTreeNode*>& deviceNodes) {
  // An empty selection returns false without a prompt.
  if (deviceNodes.empty()) return false;
  const QString text = FormatS(Translate(QStringLiteral("This will remove the selected device from the list of connected "
                                                        "devices. You can re-add it again by clicking the '%s' button.")),
                               {Translate(QStringLiteral("Connect to"))});
  if (!FPrompts.Confirm(text)) return false;
  // Nodes are removed by id, each looked up again after the previous removal, not through the
  // pointers passed in.
  std::vector<std::uint64_t> ids;
  for (TTreeNode* node : deviceNodes) ids.push_back(node->Id);
  for (std::uint64_t id : ids) FModel.RemoveNode(FModel.FindNode(id));
  return true;
}

QString TDeviceManager::VersionMismatchText(const QString& nodeName, const QString& serviceVersion,
                                            const QString& consoleVersion) {
  // Three paragraphs separated by blank lines; the second fills node name, service version and
  // console version in that order.
  return FormatS(Translate(QStringLiteral("You are trying to connect to a different version of %s.")),
                 {QStringLiteral("Quillon")}) +
         QStringLiteral("\n\n") +
         FormatS(Translate(QStringLiteral("The service version on %s is %s while the management console version is %s.")),
                 {nodeName, serviceVersion, consoleVersion}) +
         QStringLiteral("\n\n") + Translate(QStringLiteral("Please update your installation to the newest version."));
}

void TDeviceManager::OnSessionSetup(TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext& context) {
  FModel.CheckContext(context, TNodeKind::Device);
  reader.GoRoot();
  const QString version = QString::fromStdString(reader.ReadString("version"));
  const QString nodeName = QString::fromStdString(reader.ReadString("nodename"));
  // Plain text comparison, so any difference counts. dsVersionMismatch is not picked up by Tick's
  // retry.
  if (version != FConsoleVersion) {
    device.SetState(TDeviceState::dsVersionMismatch);
    device.Disconnect();
    // Shown once the handler has returned: a message box's event loop must not run while
    // the worker waits for this handler (the device could be removed under it).
    const QString text = VersionMismatchText(nodeName, version, FConsoleVersion);
    QTimer::singleShot(0, this, [this, text] { FPrompts.Warning(text); });
    return;
  }
  // Everything read before anything changes: a reply that does not read leaves the
  // device as it was (and the failure path marks it not connected).
  reader.PushNode();
  reader.EnterNode("settings");
  const bool filtered = reader.ReadBool("filtered");
  const std::int32_t monthStarts = reader.ReadInteger("mstarts");
  reader.PopNode();
  reader.PushNode();
  reader.EnterNode("limits");
  const std::int32_t recvLimit = reader.ReadInteger("recv-limit");
  const std::int32_t sendLimit = reader.ReadInteger("send-limit");
  const std::int32_t recvDelay = reader.ReadInteger("recv-delay");
  const std::int32_t sendDelay = reader.ReadInteger("send-delay");
  const std::int32_t ctrlType = reader.ReadInteger("ctrl-type");
  reader.PopNode();
  // A value outside ctRegular..ctBlocked throws before the device is touched, so the cast below
  // only sees a listed control type.
  if (ctrlType < Common::ctRegular || ctrlType > Common::ctBlocked)
    throw Common::EConvertError("Invalid control type " + std::to_string(ctrlType));

  // A service that sends no node name is shown by its host address.
  device.SetNodeName(nodeName.isEmpty() ? device.HostAddress() : nodeName);
  device.SetState(TDeviceState::dsReady);
  device.Settings().FilterUsed = filtered;
  device.Settings().MonthStarts = monthStarts;
  // Settings().Password starts as the connect password, and OnSettingsSaved later applies whatever
  // was stored there.
  device.Settings().Password = device.Password();
  device.SetLimits(recvLimit, sendLimit, recvDelay, sendDelay, static_cast<Common::TCtrlType>(ctrlType));

  // Polls every ready device at once, so the new one gets its process table without waiting for
  // the next tick.
  PollProcessTables();
  device.PostCommand(Common::TXMLCommand::XmlGetLargeFlow, {"type"}, {},
                     [this](TNodeDevice& d, Common::TCommandReader& r, const TCommandContext& c) {
                       OnDeviceLargeFlow(d, r, c);
                     },
                     {std::string("h")});
}

void TDeviceManager::OnDeviceLargeFlow(TNodeDevice& device, Common::TCommandReader& reader, const TCommandContext&) {
  // Both histories are replaced from their text form before totals are rebuilt over all ready
  // devices.
  reader.GoRoot();
  device.LargeRecvFlow().SetAsString(reader.ReadString("recv-flow"));
  device.LargeSendFlow().SetAsString(reader.ReadString("send-flow"));
  RecomputeTotals();
}

void TDeviceManager::RecomputeTotals() {
  // The totals are rebuilt from zero, so a device that is no longer ready drops out of them.
  FTotalRecvFlow.Clear();
  FTotalSendFlow.Clear();
  for (int i = 0; i < FModel.DeviceCount(); ++i) {
    const TNodeDevice& device = *FModel.DeviceNode(i)->Device;
    if (device.State() != TDeviceState::dsReady) continue;
    FTotalRecvFlow.SumUp(device.LargeRecvFlow());
    FTotalSendFlow.SumUp(device.LargeSendFlow());
  }
  emit TotalsChanged();
}

// Runs after the service accepted the settings, making the saved password the one the client uses.
void TDeviceManager::OnSettingsSaved(TNodeDevice& device, Common::TCommandReader&, const TCommandContext&) {
  // Last: the reader belongs to the client that this replaces.
  device.ApplyNewPassword(device.Settings().Password);
}

void TDeviceManager::SaveDeviceList() {
  struct TEntry {
    QString Host, Nick, Password;
  };
  // List order becomes the index suffix of every key written below.
  std::vector<TEntry> entries;
  for (int i = 0; i < FModel.DeviceCount(); ++i) {
    const TNodeDevice& device = *FModel.DeviceNode(i)->Device;
    entries.push_back({device.HostAddress(), device.DisplayName(), device.Password()});
  }

  QSettings settings;
  // Before anything is written: a password may have to go into the file.
  MakeSettingsFilePrivate(settings.fileName());
  settings.beginGroup(kAutoGroup);
  // Read before Count is overwritten, so the old slots can be cleared: 5 stored and 3 now means
  // slots 3 and 4 lose their secret and "Pass" entry.
  const int oldCount = settings.value(QStringLiteral("Count"), 0).toInt();
  bool plain = false;
  settings.setValue(QStringLiteral("Count"), static_cast<int>(entries.size()));
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    const TEntry& entry = entries[static_cast<std::size_t>(i)];
    settings.setValue(QStringLiteral("Name%1").arg(i), entry.Host);
    settings.setValue(QStringLiteral("Nick%1").arg(i), entry.Nick);
    // When the store accepts the secret, an older Base64 copy in the file is removed. Otherwise
    // the file keeps it and the notice is considered.
    if (FPasswords.Write(PasswordKey(i), entry.Password)) {
      settings.remove(QStringLiteral("Pass%1").arg(i));
    } else {
      settings.setValue(QStringLiteral("Pass%1").arg(i), EncodePassword(entry.Password));
      plain = true;
    }
  }
  // Secrets of devices no longer listed do not linger.
  for (int i = static_cast<int>(entries.size()); i < oldCount; ++i) {
    FPasswords.Remove(PasswordKey(i));
    settings.remove(QStringLiteral("Pass%1").arg(i));
  }
  // The notice is shown once while passwords stay in the file. When all fit the store again the
  // flag is dropped, so a later fallback is announced again. sync writes the flag and entries
  // before the message box opens.
  const bool told = settings.value(PLAIN_NOTICE_KEY, false).toBool();
  if (plain && !told) {
    settings.setValue(PLAIN_NOTICE_KEY, true);
    settings.sync();
    FPrompts.Information(Translate(QStringLiteral(
        "No secret store (such as GNOME Keyring or KWallet) is available, so device passwords are saved "
        "in the console's settings file, readable by anyone who can read your files.")));
  } else if (!plain && told) {
    settings.remove(PLAIN_NOTICE_KEY);
  }
  settings.endGroup();
}

void TDeviceManager::LoadDeviceList() {
  struct TEntry {
    QString Host, Nick, PlainPassword;
    bool HasPlain = false;
  };
  std::vector<TEntry> entries;
  {
    // The QSettings object ends with this block, before any device is added.
    QSettings settings;
    settings.beginGroup(kAutoGroup);
    const int count = settings.value(QStringLiteral("Count"), 0).toInt();
    for (int i = 0; i < count; ++i) {
      TEntry entry;
      entry.Host = settings.value(QStringLiteral("Name%1").arg(i)).toString();
      entry.Nick = settings.value(QStringLiteral("Nick%1").arg(i)).toString();
      const QVariant plain = settings.value(QStringLiteral("Pass%1").arg(i));
      // A "Pass" entry, whenever present, wins over the secret store for that slot.
      entry.HasPlain = plain.isValid();
      entry.PlainPassword = DecodePassword(plain.toString());
      entries.push_back(entry);
    }
    settings.endGroup();
    // A file an earlier version left readable by others holds passwords.
    if (std::ranges::any_of(entries, [](const TEntry& entry) { return entry.HasPlain; }))
      MakeSettingsFilePrivate(settings.fileName());
  }
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    const TEntry& entry = entries[static_cast<std::size_t>(i)];
    QString password = entry.PlainPassword;
    // Without a file entry the store is asked, and a missing secret gives an empty password.
    if (!entry.HasPlain) password = FPasswords.Read(PasswordKey(i)).value_or(QString());
    // Each loaded device is connected straight away through AddDevice.
    AddDevice(entry.Host, password, entry.Nick);
  }
}

} // namespace GUI
