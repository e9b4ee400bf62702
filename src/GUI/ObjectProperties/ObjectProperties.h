#pragma once

// Unit GUI.ObjectProperties: a read-only list of facts about the selected processes or
// connections, one group per object, rows of a name and a value; selected rows can be
// copied. Shown modeless; it frees itself when closed, Esc closes it. UI thread only.

#include <QString>
#include <QWidget>

class QAction;
class QTreeWidget;
class QTreeWidgetItem;

namespace GUI {

class TfmObjectProperties : public QWidget {
  Q_OBJECT
public:
  explicit TfmObjectProperties(QWidget* parent = nullptr);

  // Bracket a batch of groups and rows (the list repaints once, at the end).
  void BeginFill();
  void EndFill();
  // Starts a group; later rows go into it.
  void AddGroup(const QString& header);
  // Adds a row to the current group; a row with an empty value is left out, as is a row
  // before any group.
  void AddRow(const QString& name, const QString& value);

  // One line per selected row, "name<TAB>value<CR><LF>", in list order.
  QString SelectedText() const;
  // Puts SelectedText on the clipboard.
  void Copy();

  QTreeWidget* List() const { return FList; }
  QAction* CopyAction() const { return FCopy; }

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  void UpdateCopy();

  QTreeWidget* FList;
  QAction* FCopy;
  QTreeWidgetItem* FGroup = nullptr;
};

} // namespace GUI
