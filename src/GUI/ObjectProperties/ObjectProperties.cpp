/*
 * Builds a modeless properties window. It holds a two-column tree of bold group headers, and
 * name/value rows sit under each header. A Copy action puts the selected rows on the clipboard.
 * Callers fill the tree between BeginFill and EndFill and must call AddGroup before the AddRow
 * calls that belong to it, because FGroup is the only state linking them. Selection changes run
 * UpdateCopy, which enables Copy only while something is selected; Copy gathers its text through
 * SelectedText.
 */
#include "GUI/ObjectProperties/ObjectProperties.h"

#include "GUI/Lang/Translate.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace GUI {

TfmObjectProperties::TfmObjectProperties(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("fmObjectProperties"));
  // With this attribute, close(), including the Esc path in keyPressEvent, deletes the window, so
  // a caller's pointer to it is dangling once it closes.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(EnglishText("Properties"));
  resize(420, 300);
  FList = new QTreeWidget(this);
  FList->setObjectName(QStringLiteral("lvProperties"));
  FList->setColumnCount(2);
  FList->setHeaderHidden(true);
  FList->setRootIsDecorated(false);
  FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FList->setSelectionBehavior(QAbstractItemView::SelectRows);
  FList->setContextMenuPolicy(Qt::ActionsContextMenu);
  FList->setItemsExpandable(false);
  FList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  FList->header()->setStretchLastSection(true);

  FCopy = new QAction(EnglishText("Copy"), this);
  FCopy->setObjectName(QStringLiteral("acCopy"));
  FCopy->setShortcut(QKeySequence::Copy);
  // Ctrl+C fires only while focus is inside this window or its children, so other windows keep the
  // key.
  FCopy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // Starts disabled because the list starts empty; UpdateCopy turns it on once a row is selected.
  FCopy->setEnabled(false);
  connect(FCopy, &QAction::triggered, this, &TfmObjectProperties::Copy);
  // Added to the list for its context menu (ActionsContextMenu) and to the window itself so the
  // shortcut works from either.
  FList->addAction(FCopy);
  addAction(FCopy);
  connect(FList, &QTreeWidget::itemSelectionChanged, this, &TfmObjectProperties::UpdateCopy);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FList);
}

void TfmObjectProperties::BeginFill() { FList->setUpdatesEnabled(false); }

void TfmObjectProperties::EndFill() {
  // Shows every group's rows; setItemsExpandable(false) stops the user collapsing them again.
  FList->expandAll();
  FList->setUpdatesEnabled(true);
}

void TfmObjectProperties::AddGroup(const QString& header) {
  // Replaces the current group, so AddRow calls from here on go under this new header.
  FGroup = new QTreeWidgetItem(FList, {header});
  FGroup->setFirstColumnSpanned(true);
  QFont bold = FGroup->font(0);
  bold.setBold(true);
  FGroup->setFont(0, bold);
  // A group header is not a row: it cannot be selected or copied.
  FGroup->setFlags(Qt::ItemIsEnabled);
}

void TfmObjectProperties::AddRow(const QString& name, const QString& value) {
  if (value.isEmpty() || FGroup == nullptr) return;
  new QTreeWidgetItem(FGroup, {name, value});
}

QString TfmObjectProperties::SelectedText() const {
  QString text;
  for (int g = 0; g < FList->topLevelItemCount(); ++g) {
    const QTreeWidgetItem* group = FList->topLevelItem(g);
    for (int r = 0; r < group->childCount(); ++r) {
      const QTreeWidgetItem* row = group->child(r);
      // A selected row ("Name", "Value") adds "Name\tValue\r\n"; headers cannot be selected, so
      // they add nothing.
      if (row->isSelected()) text += row->text(0) + QLatin1Char('\t') + row->text(1) + QStringLiteral("\r\n");
    }
  }
  return text;
}

void TfmObjectProperties::Copy() {
  const QString text = SelectedText();
  // Skipped when nothing is selected, so an empty Copy leaves the clipboard's existing contents
  // alone.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TfmObjectProperties::UpdateCopy() { FCopy->setEnabled(!FList->selectedItems().isEmpty()); }

void TfmObjectProperties::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  // Other keys go to the base class so normal key handling still applies.
  QWidget::keyPressEvent(event);
}

} // namespace GUI
