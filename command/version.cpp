// SPDX-License-Identifier: MIT
// What a copy of the program is, for strings(1) to find, since nowstamp has
// no --version (every argument is a name). Nothing reads it, so it is marked
// used, and the linker keeps it as it keeps any object given on its line.
namespace {

[[gnu::used]] const char version[] = "nowstamp " NOWSTAMP_VERSION;

}  // namespace
