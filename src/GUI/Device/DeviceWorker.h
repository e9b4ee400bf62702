#pragma once

// The worker thread of one device: sends the queued commands one at a time and hands
// each reply to its handler on the UI thread, waiting while the handler runs, so one
// device's replies are merged strictly in the order its commands were queued.

#include "Common/Types/WaitableThread.h"

namespace GUI {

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

  TNodeDevice& FDevice;
};

} // namespace GUI
