// SPDX-License-Identifier: MIT
// The nowstamp command: stamps each file named on the command line.
#pragma once

namespace nowstamp {

// Stamps arguments 1 to count - 1 in order, reports each that fails, and
// ends the process: status -1 when no name was given, 0 otherwise.
[[noreturn]] void run_command(int count, char* const* arguments);

}  // namespace nowstamp
