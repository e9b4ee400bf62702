#pragma once

// Where device passwords are kept: the desktop's secret store (Secret Service or KWallet,
// through QtKeychain). Never in the settings file while a secret store answers.

#include <QString>

#include <optional>

namespace GUI {

class IPasswordStore {
public:
  virtual ~IPasswordStore() = default;
  // False when no secret store answered (the caller falls back).
  virtual bool Write(const QString& key, const QString& password) = 0;
  // Nothing when the key is absent or no secret store answered.
  virtual std::optional<QString> Read(const QString& key) = 0;
  virtual void Remove(const QString& key) = 0;
};

// QtKeychain under the service name "Quillon". Each call waits for its job (a few
// milliseconds on a desktop; at most TimeoutMs when the store does not answer), running a
// local event loop meanwhile. UI thread.
class TKeychainPasswordStore : public IPasswordStore {
public:
  static constexpr int TimeoutMs = 5000;
  bool Write(const QString& key, const QString& password) override;
  std::optional<QString> Read(const QString& key) override;
  void Remove(const QString& key) override;
};

} // namespace GUI
