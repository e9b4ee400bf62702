/*
 * Answers the device layer's prompts with modal message boxes that carry the application name as
 * their caption and belong to the parent window given at construction.
 */
#include "GUI/Device/UserPrompts.h"

#include <QApplication>
#include <QMessageBox>

namespace GUI {

void TMessageBoxPrompts::Warning(const QString& text) {
  QMessageBox::warning(FParent, QApplication::applicationName(), text);
}

void TMessageBoxPrompts::Information(const QString& text) {
  QMessageBox::information(FParent, QApplication::applicationName(), text);
}

bool TMessageBoxPrompts::Confirm(const QString& text) {
  // Only OK confirms; Cancel or any other way out of the box returns false.
  return QMessageBox::question(FParent, QApplication::applicationName(), text, QMessageBox::Ok | QMessageBox::Cancel) ==
         QMessageBox::Ok;
}

} // namespace GUI
