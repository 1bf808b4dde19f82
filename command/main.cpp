// SPDX-License-Identifier: MIT
#include "command/driver.h"

// run_command ends the process itself, so main never returns a status.
int main(int argc, char** argv) {
    nowstamp::run_command(argc, argv);
}
