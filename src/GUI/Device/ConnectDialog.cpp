/*
 * Implements the dialog that asks for the host and password of a remote service. Its host combo
 * box runs server discovery each time its list drops down, and found hosts are added without
 * losing the typed text. Discovery goes through FFindServers, which the constructor sets to
 * Common::FindServers. accept checks the host with IsValidConnectHost and, when the check fails,
 * warns through the given IUserPrompts and keeps the dialog open.
 */
#include "GUI/Device/ConnectDialog.h"

#include "Common/HttpComm/FindServers.h"
#include "Common/IPUtil.h"
#include "GUI/Device/UserPrompts.h"
#include "GUI/Lang/Translate.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace GUI {

namespace {

// A host name after RFC 1123: dot-separated labels of letters, digits and hyphens, none
// starting or ending with a hyphen, at most 63 characters each and 253 in all.
bool IsValidHostName(const QString& text) {
  // The 253-character limit is checked on the whole text, including any trailing dot.
  if (text.isEmpty() || text.size() > 253) return false;
  // Each label has 1 to 63 characters and starts and ends with a letter or digit: "a" matches,
  // while "-a" and an empty label do not.
  static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
  // A single trailing dot is dropped, so "host." passes, while "host.." leaves an empty label and
  // fails.
  const QStringList labels = text.endsWith(QLatin1Char('.')) ? text.chopped(1).split(QLatin1Char('.'))
                                                              : text.split(QLatin1Char('.'));
  for (const QString& part : labels)
    if (!label.match(part).hasMatch()) return false;
  return true;
}

// ComboBox whose list, when dropped down, first looks for services.
class TDiscoveryComboBox : public QComboBox {
public:
  TDiscoveryComboBox(TfmConnect& dialog, QWidget* parent) : QComboBox(parent), FDialog(dialog) {}
  // Discovery runs before the list opens, each time it drops down, and blocks until it returns.
  void showPopup() override {
    FDialog.FindServers();
    QComboBox::showPopup();
  }

private:
  TfmConnect& FDialog;
};

} // namespace

bool IsValidConnectHost(const QString& hostText) {
  QString t = hostText.trimmed();
  // A bare IPv6 address is bracketed first, so its last group is not taken as a port. "::1"
  // becomes "[::1]", whose text after the last colon, "1]", is not a number.
  if (Common::IsValidIPv6(t.toStdString())) t = QLatin1Char('[') + t + QLatin1Char(']');
  const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
  if (colon >= 0) {
    bool ok = false;
    const int port = t.mid(colon + 1).toInt(&ok);
    // Only a number from 1 to 65535 is removed as a port: "host:8080" becomes "host", while
    // "host:0" keeps its colon and fails every check below.
    if (ok && port >= 1 && port <= 65535) t = t.left(colon);
  }
  // "[::1]:443" loses its port and then its brackets, leaving "::1".
  if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) t = t.mid(1, t.size() - 2);
  const std::string text = t.toStdString();
  return Common::IsValidIPv4(text) || Common::IsValidIPv6(text) || IsValidHostName(t);
}

TfmConnect::TfmConnect(IUserPrompts& prompts, QWidget* parent) : QDialog(parent), FPrompts(prompts) {
  setWindowTitle(Translate(QStringLiteral("Connect")));
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(Translate(QStringLiteral("You can connect to Quillon service installed on another computer.")));
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* form = new QFormLayout;
  FHost = new TDiscoveryComboBox(*this, this);
  FHost->setEditable(true);
  FHost->setMaxVisibleItems(20);
  // Text the user types is not added to the list, so the list holds only its own items and
  // discovered hosts.
  FHost->setInsertPolicy(QComboBox::NoInsert);
  FPassword = new QLineEdit(this);
  FPassword->setEchoMode(QLineEdit::Password);
  form->addRow(Translate(QStringLiteral("Connect to computer")), FHost);
  form->addRow(Translate(QStringLiteral("Password")), FPassword);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TfmConnect::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TfmConnect::reject);
  layout->addWidget(buttons);
  FFindServers = [](std::vector<std::string>& hosts) { Common::FindServers(hosts); };
}

void TfmConnect::SetFixedHost(const QString& host) {
  FHost->setEditText(host);
  FHost->setEnabled(false);
}

QString TfmConnect::HostText() const { return FHost->currentText(); }
QString TfmConnect::Password() const { return FPassword->text(); }
void TfmConnect::SetPassword(const QString& password) { FPassword->setText(password); }

void TfmConnect::FindServers() {
  std::vector<std::string> hosts;
  // The current items go in first, and whatever the call appends after the first "before" entries
  // is treated as new and added to the list.
  for (int i = 0; i < FHost->count(); ++i) hosts.push_back(FHost->itemText(i).toStdString());
  const std::size_t before = hosts.size();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    if (FFindServers) FFindServers(hosts);
  } catch (const std::exception&) {
    // No network to broadcast on: the list keeps what it has.
  }
  // Runs after a std::exception too, since the catch above swallows it.
  QApplication::restoreOverrideCursor();
  // Adding the first item to an empty list can select it and replace the typed text, so the text
  // is saved here and put back afterwards.
  const QString current = FHost->currentText();
  for (std::size_t i = before; i < hosts.size(); ++i) FHost->addItem(QString::fromStdString(hosts[i]));
  FHost->setEditText(current);
}

void TfmConnect::accept() {
  // On an invalid host the focus returns to the host box, a warning is shown, and the dialog stays
  // open.
  if (!IsValidConnectHost(HostText())) {
    FHost->setFocus();
    // The translated "%s" placeholder is replaced as plain text by the translated reason.
    FPrompts.Warning(Translate(QStringLiteral("Incorrect input: %s"))
                         .replace(QStringLiteral("%s"), Translate(QStringLiteral("Not a valid host name or IP address"))));
    return;
  }
  QDialog::accept();
}

} // namespace GUI
