// SPDX-License-Identifier: MIT
// What the POSIX backend shows beyond the portable platform calls.
#pragma once

namespace nowstamp {

// The code for the errno of a failed open. The cases a user meets every day
// end as they do on Windows: a missing name is code 2, a refusal of any kind
// is code 13; what has no code of its own is code 22.
int classify_errno(int number);

}  // namespace nowstamp
