#pragma once

// The worker thread of one device: sends the queued commands one at a time and hands
// each reply to its handler on the UI thread, waiting while the handler runs, so one
// device's replies are merged strictly in the order its commands were queued.

#include "Common/Types/WaitableThread.h"

#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>

namespace GUI {

// What a failed request shows in the console: the client's own texts about the connection
// and a refused password in the user's language, anything the service said as it said it.
// UI thread only (it reads the language table).
QString ClientErrorText(const std::exception& error);

// What the console takes from one reply of a service: a hostile or broken service must not
// make it allocate gigabytes or spend seconds merging. A reply beyond these bounds leaves
// the device "Not connected" with the reason "the reply is too large". The largest real
// replies (a process table with a few thousand programs, a busy server's connections, a
// 256-pixel icon, two-hour histories) stay far below.
struct TReplyLimits {
  static constexpr std::size_t MaxBytes = 16 * 1024 * 1024;
  static constexpr std::size_t MaxItems = 32 * 1024;      // of any one list
  static constexpr std::size_t MaxText = 16 * 1024;       // a name, a path, an address
  static constexpr std::size_t MaxLongText = 4 * 1024 * 1024; // histories and icons
};

class TNodeDevice;

class TDeviceWorker : public Common::TWaitableThread {
public:
  // device owns the worker and outlives it.
  explicit TDeviceWorker(TNodeDevice& device);
  ~TDeviceWorker() override;

protected:
  void Execute() override;

private:
  // Takes the oldest queued command, or nothing.
  bool Drain();
  void Fail(const std::string& message);
  // Text: made on the UI thread, when the failure is shown.
  void Fail(const std::function<QString()>& text);

  TNodeDevice& FDevice;
};

} // namespace GUI
