// orvane-install-update: the administrator step of an update, run with
// administrator rights by the shell for the member (see
// updates/administrator.hpp). Links the core only: no toolkit runs as root.
#include <string>
#include <vector>

#include "updates/administrator.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return orvane::updates::run_installer(arguments);
}
