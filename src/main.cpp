/*
 * Runs the app on the command line's arguments, program name dropped.
 */
#include <string>
#include <vector>

#include "app/app.hpp"

int main(int argc, char** argv) {
    // If run returns, the exit status is 0.
    orvane::app::run(std::vector<std::string>(argv + 1, argv + argc));
}
