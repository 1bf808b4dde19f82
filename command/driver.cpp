// SPDX-License-Identifier: MIT
#include "command/driver.h"

#include "services/error_stream.h"
#include "services/errors.h"
#include "services/stamp.h"

namespace nowstamp {

void run_command(int count, char* const* arguments) {
    if (count < 2) {
        write_error_stream("Usage: nowstamp filenames\n");
        write_error_stream("Sets accessed/modified times of file to right now\n");
        end_process(-1);
    }
    // Every argument is a name, taken as it stands; one that fails does not
    // stop the ones after it.
    for (int i = 1; i < count; ++i) {
        if (_utime(arguments[i]) != 0) {
            write_error_stream("Error while processing file %s\n", {arguments[i]});
            report_error("_utime");
        }
    }
    end_process(0);
}

}  // namespace nowstamp
