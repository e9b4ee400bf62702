/*
 * Builds service reply documents from plain structs, one writer call per field, and loads them
 * back through TReply for code that reads replies. WaitUntil drives the Qt event loop for
 * asynchronous steps, and every helper that needs Qt goes through App() first. TRecordingPrompts
 * and TMemoryPasswordStore replace the user's dialogs and the desktop secret store, recording what
 * was asked or kept so tests can check it afterwards.
 */
#pragma once

// Helpers of the console's tests: the application object, reply documents as a service
// writes them, and prompts that answer without a display.

#include "Common/Shaping.h"
#include "Common/Streaming/CommandReader.h"
#include "Common/Streaming/CommandWriter.h"
#include "Common/Streaming/MemoryStream.h"
#include "GUI/Device/PasswordStore.h"
#include "GUI/Device/UserPrompts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace GuiTest {

// One QApplication for the whole test program, made on first use (the main thread), on
// the offscreen platform.
QApplication& App();

// Runs the event loop until done() holds or timeoutMs passed; returns done().
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  // processEvents needs an application object, so one is created before the loop if none exists
  // yet.
  App();
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

struct TProcess {
  std::uint64_t Row = 1;
  std::uint32_t Pid = 1;
  std::string Name = "/usr/bin/a";
  std::string Desc;
  bool Service = false;
  bool Connected = false;
  std::uint64_t RecvBytes = 0;
  std::uint64_t SendBytes = 0;
  std::uint64_t RecvRate = 0; // last five seconds, bytes per second
  std::uint64_t SendRate = 0;
  std::int32_t Priority = 0;
  std::int32_t CtrlType = 0;
};

struct TConnection {
  std::uint64_t Hash = 1;
  std::string Remote = "example.org: 443";
  std::uint64_t RecvRate = 0;
};

// Five equal samples in a small flow, so the five-second average the reader computes equals rate.
inline std::string FlowText(std::uint64_t rate) {
  Common::TFlowInfo flow = Common::TFlowInfo::CreateSmall();
  for (std::size_t i = 0; i < 5; ++i) flow.SetItem(i, rate);
  return flow.AsString();
}

// Writes one process item bracketed by PushNode and PopNode. ProcessTableText calls it once per
// process after opening the same parent node each time.
inline void WriteProcess(Common::TCommandWriter& w, const TProcess& p) {
  w.PushNode();
  w.OpenNode("item");
  w.WriteCardinal("pid", p.Pid);
  w.WriteUInt64("row", p.Row);
  w.WriteString("name", p.Name);
  w.WriteString("desc", p.Desc);
  w.WriteBool("service", p.Service);
  w.WriteBool("critical", false);
  w.WriteBool("connected", p.Connected);
  w.WriteUInt64("recv-bytes", p.RecvBytes);
  w.WriteUInt64("send-bytes", p.SendBytes);
  // Flow texts are written only when a rate is not zero, so a process with both rates at 0 has no
  // flow fields at all.
  if (p.RecvRate != 0 || p.SendRate != 0) {
    w.WriteString("recv-flow", FlowText(p.RecvRate));
    w.WriteString("send-flow", FlowText(p.SendRate));
  }
  w.WriteInteger("ctrl-type", p.CtrlType);
  w.WriteInteger("priority", p.Priority);
  w.WriteInteger("recv-limit", 0);
  w.WriteInteger("send-limit", 0);
  w.WriteInteger("recv-delay", 0);
  w.WriteInteger("send-delay", 0);
  w.WriteBool("pinned", false);
  w.WriteBool("skipped", false);
  w.PopNode();
}

inline void WriteConnection(Common::TCommandWriter& w, const TConnection& c) {
  w.PushNode();
  w.OpenNode("item");
  w.WriteUInt64("hash", c.Hash);
  w.WriteString("remote", c.Remote);
  w.WriteString("location", "XX");
  w.WriteString("address", "192.0.2.1");
  w.WriteBool("outbound", true);
  // As with processes, flows appear only with a non-zero receive rate. The send flow is then all
  // zeros.
  if (c.RecvRate != 0) {
    w.WriteString("recv-flow", FlowText(c.RecvRate));
    w.WriteString("send-flow", FlowText(0));
  }
  w.WriteUInt64("recv-bytes", 10);
  w.WriteUInt64("send-bytes", 20);
  w.PopNode();
}

// The reply document's text.
inline std::string ReplyText(const std::function<void(Common::TCommandWriter&)>& fill,
                             Common::TXMLCommand command = Common::TXMLCommand::XmlGetProcessTable) {
  Common::TMemoryStream stream;
  Common::TCommandWriter writer(stream);
  // The reply is marked successful before fill adds its nodes. GoRoot comes before Save so the
  // whole document is written out.
  writer.SetCommand(command);
  writer.SetStatus(true);
  fill(writer);
  writer.GoRoot();
  writer.Save();
  return stream.Data();
}

inline std::string ProcessTableText(const std::vector<TProcess>& processes) {
  return ReplyText([&](Common::TCommandWriter& w) {
    // Each process becomes an item under a process node. A table for an empty vector still has
    // that node, with no items.
    w.OpenNode("process");
    for (const TProcess& p : processes) WriteProcess(w, p);
  });
}

inline std::string ConnectionsText(const std::vector<TConnection>& connections) {
  return ReplyText(
      [&](Common::TCommandWriter& w) {
        w.OpenNode("connection");
        for (const TConnection& c : connections) WriteConnection(w, c);
      },
      Common::TXMLCommand::XmlGetConnections);
}

// A loaded reply document.
class TReply {
public:
  // The text is copied into the stream and parsed right away, so Reader() is ready as soon as the
  // reply is built.
  explicit TReply(const std::string& text) {
    FStream.SetData(std::string(text));
    FReader.Load();
  }
  Common::TCommandReader& Reader() { return FReader; }

private:
  // FStream is declared before FReader, so it already exists when the reader is constructed with
  // it. Swapping the two members would hand the reader an unconstructed stream.
  Common::TMemoryStream FStream;
  Common::TCommandReader FReader{FStream};
};

// Answers every question with Answer and records what was asked.
class TRecordingPrompts : public GUI::IUserPrompts {
public:
  void Warning(const QString& text) override { Warnings.append(text); }
  void Information(const QString& text) override { Informations.append(text); }
  // Every confirmation is recorded, then answered with Answer, which is true unless a test changes
  // it.
  bool Confirm(const QString& text) override {
    Confirmations.append(text);
    return Answer;
  }
  QStringList Warnings, Informations, Confirmations;
  bool Answer = true;
};

// A secret store in memory; Available = false plays a desktop where none answers.
class TMemoryPasswordStore : public GUI::IPasswordStore {
public:
  // While Available is false, Write stores nothing and returns false, and Read returns nothing
  // even for keys stored earlier. Remove erases either way.
  bool Write(const QString& key, const QString& password) override {
    if (!Available) return false;
    Items[key] = password;
    return true;
  }
  std::optional<QString> Read(const QString& key) override {
    if (!Available || !Items.contains(key)) return std::nullopt;
    return Items[key];
  }
  void Remove(const QString& key) override { Items.erase(key); }
  std::map<QString, QString> Items;
  bool Available = true;
};

} // namespace GuiTest
