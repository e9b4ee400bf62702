#pragma once

// How QLCore was asked to run: command-line options plus the machine configuration file.

#include <cstdint>
#include <filesystem>
#include <string>

namespace Core {

constexpr const char* DEFAULT_DATA_DIR = "/var/lib/Marovane/Quillon";
constexpr uint16_t DEFAULT_PORT = 8702;

enum class TBackendKind { Linux, Sim };

struct TServiceOptions {
  std::filesystem::path DataDir = DEFAULT_DATA_DIR;   // folder of the database file
  std::filesystem::path ConfigFile;                   // empty: the platform's default file
  uint16_t Port = DEFAULT_PORT;                       // HTTP commands and UDP discovery
  // Packet diversion backend: the real one; tests choose the simulated network.
  TBackendKind Backend = TBackendKind::Linux;
  // Bind the command server to loopback only. Read from the configuration file's
  // [Parameters] LocalOnly by ServiceStart before anything else starts; without the file
  // or the key it stays on: only LocalOnly=0 opens the service to the network.
  bool LocalOnlyMode = true;
};

} // namespace Core
