#pragma once

// The questions and notices the device layer puts to the user, behind an interface so
// tests answer them without a display. TMessageBoxPrompts shows real message boxes.

#include <QString>

class QWidget;

namespace GUI {

class IUserPrompts {
public:
  virtual ~IUserPrompts() = default;
  virtual void Warning(const QString& text) = 0;
  virtual void Information(const QString& text) = 0;
  // True when the user confirms.
  virtual bool Confirm(const QString& text) = 0;
};

class TMessageBoxPrompts : public IUserPrompts {
public:
  // parent: the window the boxes belong to; not owned, may be null.
  explicit TMessageBoxPrompts(QWidget* parent = nullptr) : FParent(parent) {}
  void Warning(const QString& text) override;
  void Information(const QString& text) override;
  bool Confirm(const QString& text) override;

private:
  QWidget* FParent;
};

} // namespace GUI
