#include "Core/Service.h"

#include "Platform/ConfigFile.h"
#include "Platform/EventLog.h"

#include <exception>

namespace Core {

namespace {

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

} // namespace

TQLService::~TQLService() {
  if (FMainClass) {
    bool stopped = true;
    ServiceStop(stopped);
  }
}

void TQLService::ServiceStart(bool& Started) {
  Started = true;
  FStartError.clear();
  try {
    const auto configPath = FOptions.ConfigFile.empty() ? std::filesystem::path(Platform::DEFAULT_CONFIG_FILE)
                                                        : FOptions.ConfigFile;
    // Loopback unless the file says LocalOnly=0: a machine without the file (a source
    // build installed with sinstall) is not opened to the network by accident. Remote
    // clients still need the password on top (the command server refuses them without).
    FOptions.LocalOnlyMode =
        Platform::TConfigFile::Load(configPath).ReadBool("Parameters", "LocalOnly", true);
    FMainClass = std::make_unique<TMainClass>(FOptions);
  } catch (...) {
    FStartError = ExceptionText(std::current_exception());
    Platform::WriteEventLog(Platform::TEventLogType::Error, Platform::EVENT_STARTUP_ERROR,
                            "Unexpected startup error occurred. Error message: " + FStartError);
    Started = false;
  }
}

void TQLService::ServiceStop(bool& Stopped) {
  Stopped = true;
  try {
    // Not unique_ptr::reset: that is noexcept, and the stop sequence may throw.
    delete FMainClass.release();
  } catch (...) {
    Platform::WriteEventLog(Platform::TEventLogType::Error, Platform::EVENT_SHUTDOWN_ERROR,
                            "Unexpected shutdown error occurred. Error message: " +
                                ExceptionText(std::current_exception()));
  }
}

void TQLService::ServiceShutdown() {
  bool stopped = true;
  ServiceStop(stopped);
}

} // namespace Core
