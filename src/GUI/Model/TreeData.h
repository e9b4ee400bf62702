#pragma once

// Unit GUI.TreeData: the records behind the device tree's nodes. A device node (root) per
// service, a process node per process the service reports, a connection node per
// connection of a process. Records live on the UI thread only; the tree model
// (DeviceTreeModel.h) owns them through its nodes.
//
// Records publish their fields as Qt properties (Q_GADGET): user command templates read
// them by name through the static meta-object, without a QObject per row.

#include "Common/Shaping.h"

#include <QMetaType>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Common {
class TCommandReader;
}

namespace GUI {

class TNodeDevice;
class TNodeProcess;

enum class TNodeKind : std::uint8_t { Device = 0, Process = 1, Connection = 2 };

// Base of process and connection records: the service's byte counters and the two-minute
// histories (bytes per second, entry 0 the newest).
class TFlowHoldingClass {
public:
  TFlowHoldingClass() = default;
  virtual ~TFlowHoldingClass() = default;

  std::int64_t RecvBytes() const { return FRecvBytes; }
  std::int64_t SendBytes() const { return FSendBytes; }
  const Common::TFlowInfo& RecvFlow() const { return FRecvFlow; }
  const Common::TFlowInfo& SendFlow() const { return FSendFlow; }
  // RecvBytes + SendBytes, the "Session" column; wraps like the service's 64-bit counters.
  std::int64_t TotalBytes() const;

  virtual QString ToString() const = 0;

protected:
  // Flow texts as the wire carries them; a text of the wrong length leaves zeros.
  void ReadFlows(const Common::TCommandReader& reader);
  void TakeFlowsFrom(TFlowHoldingClass& source);

  std::int64_t FRecvBytes = 0;
  std::int64_t FSendBytes = 0;
  Common::TFlowInfo FRecvFlow = Common::TFlowInfo::CreateSmall();
  Common::TFlowInfo FSendFlow = Common::TFlowInfo::CreateSmall();
};

// The five fields that tell one process from another across replies. Compared directly:
// unlike a 32-bit hash of them, two different processes can never be taken for one.
struct TProcessIdentity {
  std::uint64_t RowId = 0;
  std::uint32_t ProcessID = 0;
  bool IsService = false;
  QString FileName;
  QString Description;

  friend bool operator==(const TProcessIdentity&, const TProcessIdentity&) = default;
};

struct TProcessIdentityHash {
  std::size_t operator()(const TProcessIdentity& id) const noexcept;
};

class TNodeProcess : public TFlowHoldingClass {
  Q_GADGET
  Q_PROPERTY(quint64 RowId READ RowId)
  Q_PROPERTY(bool Pinned READ Pinned)
  Q_PROPERTY(bool Skipped READ Skipped)
  Q_PROPERTY(QString FileName READ FileName)
  Q_PROPERTY(quint32 ProcessID READ ProcessID)
  Q_PROPERTY(QString Description READ Description)
  Q_PROPERTY(bool IsService READ IsService)
  Q_PROPERTY(QString NodeDevice READ NodeDeviceName)
  Q_PROPERTY(bool Connected READ Connected)
  Q_PROPERTY(qint32 RecvLimit READ RecvLimit)
  Q_PROPERTY(qint32 SendLimit READ SendLimit)
  Q_PROPERTY(qint32 RecvDelay READ RecvDelay)
  Q_PROPERTY(qint32 SendDelay READ SendDelay)
  Q_PROPERTY(int CtrlType READ CtrlTypeValue)
  Q_PROPERTY(int Priority READ PriorityValue)
  Q_PROPERTY(bool IsCritical READ IsCritical)
public:
  // device: the replying device; not owned, outlived by the record (the device node is
  // the process node's parent).
  explicit TNodeProcess(TNodeDevice* device) : FNodeDevice(device) {}

  // Fills every field from one "item" element under the reader's cursor. Missing
  // elements read as 0, false or empty; a value that does not convert, or a control
  // type or priority outside its enumeration, raises EConvertError.
  void Read(const Common::TCommandReader& reader);
  // Takes the changing fields from a record of the same identity (assertion otherwise);
  // source is left with this record's former histories.
  void Update(TNodeProcess&& source);

  TProcessIdentity Identity() const { return {FRowId, FProcessID, FIsService, FFileName, FDescription}; }

  std::uint64_t RowId() const { return FRowId; }
  bool Pinned() const { return FPinned; }
  bool Skipped() const { return FSkipped; }
  const QString& FileName() const { return FFileName; }
  std::uint32_t ProcessID() const { return FProcessID; }
  const QString& Description() const { return FDescription; }
  bool IsService() const { return FIsService; }
  TNodeDevice* NodeDevice() const { return FNodeDevice; }
  bool Connected() const { return FConnected; }
  std::int32_t RecvLimit() const { return FRecvLimit; }
  std::int32_t SendLimit() const { return FSendLimit; }
  std::int32_t RecvDelay() const { return FRecvDelay; }
  std::int32_t SendDelay() const { return FSendDelay; }
  Common::TCtrlType CtrlType() const { return FCtrlType; }
  Common::TPriority Priority() const { return FPriority; }
  bool IsCritical() const { return FIsCritical; }

  // Description when names are shown by description (SetViewAsName) and there is one;
  // otherwise the file-name part of FileName.
  QString ToString() const override;
  QString GetExeName() const;

  // The console's name switch, read at every ToString so a toggle renames every process
  // at the next repaint. UI thread only.
  static void SetViewAsName(bool value) { FViewAsName = value; }
  static bool ViewAsName() { return FViewAsName; }

  // Rebinds the record to another device object (after a reconnect replaced it).
  void SetNodeDevice(TNodeDevice* device) { FNodeDevice = device; }

private:
  QString NodeDeviceName() const;
  int CtrlTypeValue() const { return FCtrlType; }
  int PriorityValue() const { return FPriority; }

  std::uint64_t FRowId = 0;
  bool FPinned = false;
  bool FSkipped = false;
  QString FFileName;
  std::uint32_t FProcessID = 0;
  QString FDescription;
  bool FIsService = false;
  TNodeDevice* FNodeDevice; // not owned
  bool FConnected = false;
  std::int32_t FRecvLimit = 0;
  std::int32_t FSendLimit = 0;
  std::int32_t FRecvDelay = 0;
  std::int32_t FSendDelay = 0;
  Common::TCtrlType FCtrlType = Common::ctRegular;
  Common::TPriority FPriority = Common::prNormal;
  bool FIsCritical = false;

  static inline bool FViewAsName = false;
};

class TNodeConnection : public TFlowHoldingClass {
  Q_GADGET
  Q_PROPERTY(QString NodeProcess READ NodeProcessName)
  Q_PROPERTY(quint64 Hash READ Hash)
  Q_PROPERTY(QString Value READ Value)
  Q_PROPERTY(QString Address READ Address)
  Q_PROPERTY(QString Location READ Location)
  Q_PROPERTY(bool Outbound READ Outbound)
public:
  // process: the owning process record; not owned, outlived by the record.
  explicit TNodeConnection(TNodeProcess* process) : FNodeProcess(process) {}

  void Read(const Common::TCommandReader& reader);
  // Takes the changing fields from a record of the same Hash (assertion otherwise);
  // source is left with this record's former histories.
  void Update(TNodeConnection&& source);

  TNodeProcess* NodeProcess() const { return FNodeProcess; }
  std::uint64_t Hash() const { return FHash; }
  const QString& Value() const { return FValue; }
  const QString& Address() const { return FAddress; }
  const QString& Location() const { return FLocation; }
  bool Outbound() const { return FOutbound; }

  QString ToString() const override { return FValue; }

private:
  QString NodeProcessName() const;

  TNodeProcess* FNodeProcess; // not owned
  std::uint64_t FHash = 0;
  QString FValue;
  QString FAddress;
  QString FLocation;
  bool FOutbound = false;
};

// Whether a process name passes the find text: an empty text passes everything, otherwise
// the name must contain it, both in upper case.
bool MatchesFindText(const QString& name, const QString& findText);
// Incremental search: the name begins with the typed text, ignoring case.
bool MatchesSearchText(const QString& name, const QString& typed);

} // namespace GUI
