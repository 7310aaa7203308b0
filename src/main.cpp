/*
 * Runs the application; once that call returns, the process exits with 0.
 */
#include "app/app.hpp"

int main() {
    orvane::app::run();
}
