#pragma once

// What an action works on: the records of the tree's selected nodes, built when the action
// runs. Items point to live records, so a selection is used only within that action.

#include "GUI/Device/NodeDevice.h"
#include "GUI/Model/TreeData.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace GUI {

struct TTreeNode;

class TObjectSelected {
public:
  TObjectSelected(TNodeDevice* device, std::uint64_t deviceNodeId) : FNodeDevice(device), FDeviceNodeId(deviceNodeId) {}
  virtual ~TObjectSelected() = default;

  TNodeDevice* NodeDevice() const { return FNodeDevice; }
  // A context naming the selected item's device node; reply handlers of actions do not
  // look at it.
  TCommandContext GetContext() const { return TCommandContext::ForNode(FDeviceNodeId); }
  void PostCommand(Common::TXMLCommand command, const std::vector<std::string>& names, TReplyCallback callback,
                   const std::vector<Common::TCommandValue>& values = {}) const;
  virtual QString ToString() const = 0;

private:
  TNodeDevice* FNodeDevice; // not owned
  std::uint64_t FDeviceNodeId;
};

class TDeviceSelected : public TObjectSelected {
public:
  using TObjectSelected::TObjectSelected;
  QString ToString() const override { return NodeDevice()->ToString(); }
};

class TProcessSelected : public TObjectSelected {
public:
  TProcessSelected(TNodeDevice* device, std::uint64_t deviceNodeId, TNodeProcess* process)
      : TObjectSelected(device, deviceNodeId), FRowId(process->RowId()), FProcessID(process->ProcessID()),
        FNodeProcess(process) {}
  std::uint64_t RowId() const { return FRowId; }
  std::uint32_t ProcessID() const { return FProcessID; }
  TNodeProcess* NodeProcess() const { return FNodeProcess; }
  QString ToString() const override { return FNodeProcess->ToString(); }

private:
  std::uint64_t FRowId;
  std::uint32_t FProcessID;
  TNodeProcess* FNodeProcess; // not owned
};

class TConnectionSelected : public TObjectSelected {
public:
  TConnectionSelected(TNodeDevice* device, std::uint64_t deviceNodeId, TNodeConnection* connection)
      : TObjectSelected(device, deviceNodeId), FProcessID(connection->NodeProcess()->ProcessID()),
        FNodeProcess(connection->NodeProcess()), FHash(connection->Hash()), FNodeConnection(connection) {}
  std::uint32_t ProcessID() const { return FProcessID; }
  TNodeProcess* NodeProcess() const { return FNodeProcess; }
  std::uint64_t Hash() const { return FHash; }
  TNodeConnection* NodeConnection() const { return FNodeConnection; }
  QString ToString() const override { return FNodeConnection->ToString(); }

private:
  std::uint32_t FProcessID;
  TNodeProcess* FNodeProcess; // not owned
  std::uint64_t FHash;
  TNodeConnection* FNodeConnection; // not owned
};

// The names sorted in the user's locale ignoring case, each name once (the first spelling
// met wins), joined with ", ".
QString JoinNames(const QStringList& names);

template <class TItem>
class TObjectSelection {
public:
  void Add(std::unique_ptr<TItem> item) { FItems.push_back(std::move(item)); }
  int Count() const { return static_cast<int>(FItems.size()); }
  TItem& operator[](int index) const { return *FItems.at(static_cast<std::size_t>(index)); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  // For dialog captions and confirmations ("End %s?").
  QString JoinedNames() const {
    QStringList names;
    for (const auto& item : FItems) names.append(item->ToString());
    return JoinNames(names);
  }

private:
  std::vector<std::unique_ptr<TItem>> FItems;
};

// Builders from the selected nodes; each expects an empty selection and returns true when
// it added at least one item. Nodes of another kind are a programming error (assertion):
// actions are enabled only for selections of their kind.
bool BuildDeviceSelection(const std::vector<TTreeNode*>& nodes, TObjectSelection<TDeviceSelected>& selection);
bool BuildProcessSelection(const std::vector<TTreeNode*>& nodes, TObjectSelection<TProcessSelected>& selection);
bool BuildConnectionSelection(const std::vector<TTreeNode*>& nodes, TObjectSelection<TConnectionSelected>& selection);

} // namespace GUI
