// QLServiceUnit EXECUTABLE: prints the systemd unit of QLCore's service running EXECUTABLE,
// the same text "QLCore -sinstall" writes. The install step runs it with the installed
// QLCore's path, so the packages and any `cmake --install` prefix get a unit that names
// their own program.

#include "Core/Install.h"
#include "Platform/ServiceManager.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    std::cerr << "Usage: QLServiceUnit /ABSOLUTE/PATH/OF/QLCore\n";
    return 2;
  }
  std::cout << Platform::SystemdUnitText(Core::ServiceDefinition(argv[1]));
  return std::cout.good() ? 0 : 1;
}
