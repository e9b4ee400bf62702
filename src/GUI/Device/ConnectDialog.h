#pragma once

// Unit GUI.Connect: the dialog that adds a device ("Connect to...") or asks again for the
// password of one ("Reconnect"). Dropping the host list down looks for services on the
// local network.

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QLineEdit;

namespace GUI {

class IUserPrompts;

// The host check of the dialog: a host name, IPv4 or IPv6 address, optionally with a
// port ("[fe80::1]:8702", "server:9000"). True when the text names a host.
bool IsValidConnectHost(const QString& hostText);

class TfmConnect : public QDialog {
  Q_OBJECT
public:
  // prompts: not owned; shows the error of an invalid host.
  TfmConnect(IUserPrompts& prompts, QWidget* parent = nullptr);

  // Reconnect: the host is shown but cannot be changed.
  void SetFixedHost(const QString& host);
  QString HostText() const;
  QString Password() const;
  void SetPassword(const QString& password);

  // Discovery, run when the host list drops down: the hosts found are appended to the
  // list (tests replace it).
  using TFindServers = std::function<void(std::vector<std::string>& hosts)>;
  void SetFindServers(TFindServers findServers) { FFindServers = std::move(findServers); }
  void FindServers();

  QComboBox* HostBox() const { return FHost; }

  // Checks the host first: an invalid one shows "Incorrect input" and keeps the dialog.
  void accept() override;

private:
  IUserPrompts& FPrompts;
  QComboBox* FHost;
  QLineEdit* FPassword;
  TFindServers FFindServers;
};

} // namespace GUI
