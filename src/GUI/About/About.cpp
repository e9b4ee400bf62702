/*
 * Builds the About dialog and turns the Help menu's links into local documentation addresses.
 * ProjectLinkUrl maps each TProjectLink to a file URL at or beside README.md, with a fragment for
 * the manual and contact sections. OpenProjectLink hands that URL to the desktop, and the dialog's
 * two link labels call OpenProjectLink when activated. DocumentPath looks at the disk on every
 * call, so the chosen folder follows whatever exists at that moment.
 */
#include "GUI/About/About.h"

#include "Common/Exceptions.h"
#include "GUI/DataModule/DataModule.h"
#include "GUI/Lang/Translate.h"
#include "GUI/Types/UITypes.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace GUI {

namespace {

// Where the documentation stands: the installed copy first, then the source tree of the
// build (a console run from its build folder).
QString DocumentPath(const QString& name) {
  // The installed folder is tried first, and the first folder holding the file wins.
  for (const char* folder : {QUILLON_DOC_DIR, QUILLON_SOURCE_DIR}) {
    const QFileInfo file(QDir(QString::fromUtf8(folder)), name);
    if (file.exists()) return file.absoluteFilePath();
  }
  // When neither folder has the file, the installed path is still returned, so callers always get
  // an address.
  return QDir(QString::fromUtf8(QUILLON_DOC_DIR)).absoluteFilePath(name);
}

// caption is HTML-escaped because QLabel renders this text as rich text. The href value is never
// read: the slot ignores the link string and uses the captured link.
QLabel* LinkLabel(const QString& caption, TProjectLink link, QWidget* parent) {
  // Navy and underlined; a click opens the document, as the Help menu does.
  auto* label = new QLabel(
      QStringLiteral("<a href=\"#\" style=\"color:#000080; text-decoration:underline\">%1</a>").arg(caption.toHtmlEscaped()),
      parent);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // The parent is the connection's context object, so the connection ends when the dialog is
  // destroyed.
  QObject::connect(label, &QLabel::linkActivated, parent, [link] {
    try {
      // Exceptions must not escape a Qt slot, so a failed open is dropped here.
      OpenProjectLink(link);
    } catch (const std::exception&) {
      // The About window has no error box of its own; the menu entries report it.
    }
  });
  return label;
}

} // namespace

QUrl ProjectLinkUrl(TProjectLink link) {
  switch (link) {
  case TProjectLink::Manual: {
    QUrl url = QUrl::fromLocalFile(DocumentPath(QStringLiteral("README.md")));
    url.setFragment(QStringLiteral("the-console-qlgui"));
    return url;
  }
  // The "web site" is the documentation folder itself, taken from README.md's absolute path.
  case TProjectLink::WebSite: return QUrl::fromLocalFile(QFileInfo(DocumentPath(QStringLiteral("README.md"))).absolutePath());
  case TProjectLink::Contact: {
    QUrl url = QUrl::fromLocalFile(DocumentPath(QStringLiteral("README.md")));
    url.setFragment(QStringLiteral("reporting-problems"));
    return url;
  }
  }
  // Reached only for a value outside the enumeration.
  return {};
}

void OpenProjectLink(TProjectLink link) {
  const QUrl url = ProjectLinkUrl(link);
  if (!QDesktopServices::openUrl(url))
    throw Common::Exception(FormatText(Translate(QStringLiteral("Cannot open %s")), {url.toString()}).toStdString());
}

QString AboutVersionLine(const QString& versionText) {
  // QT_POINTER_SIZE is 8 on a 64-bit build, which gives "64-bit".
  return Translate(QStringLiteral("Version")) + QLatin1Char(' ') + versionText + QLatin1Char(' ') +
         QStringLiteral("%1-bit").arg(QT_POINTER_SIZE * 8);
}

// Lays out the logo on the left, a column with the product name, version and the two links beside
// it, and the OK button below.
TfmAbout::TfmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fmAbout"));
  setWindowTitle(FormatText(Translate(QStringLiteral("About %s")), {QStringLiteral("Quillon")}));
  auto* logo = new QLabel(this);
  logo->setPixmap(TdmMain::Image(QStringLiteral("Common\\logo")).pixmap(64, 64));
  logo->setAlignment(Qt::AlignTop);
  auto* product = new QLabel(QStringLiteral("Marovane Quillon"), this);
  QFont bold = product->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  product->setFont(bold);
  // The version text can be selected with the mouse, so it can be copied.
  auto* version = new QLabel(AboutVersionLine(QApplication::applicationVersion()), this);
  version->setObjectName(QStringLiteral("lbVersion"));
  version->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* links = new QHBoxLayout;
  links->addWidget(LinkLabel(Translate(QStringLiteral("Web-site")), TProjectLink::WebSite, this));
  links->addSpacing(16);
  links->addWidget(LinkLabel(Translate(QStringLiteral("Contact us")), TProjectLink::Contact, this));
  links->addStretch(1);

  auto* texts = new QVBoxLayout;
  texts->addWidget(product);
  texts->addWidget(version);
  texts->addSpacing(8);
  texts->addLayout(links);
  texts->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addWidget(logo);
  top->addSpacing(12);
  top->addLayout(texts, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  // The caption is set through EnglishText rather than left to Qt's own standard-button label.
  buttons->button(QDialogButtonBox::Ok)->setText(EnglishText("OK"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // Passing this installs the layout on the dialog and reparents every widget added to it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addLayout(top);
  layout->addWidget(buttons);
}

} // namespace GUI
