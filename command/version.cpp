// SPDX-License-Identifier: MIT
// For strings(1) to find, since every argument is a name and so there is no
// --version; marked used, as nothing reads it.
namespace {

[[gnu::used]] const char version[] = "nowstamp " NOWSTAMP_VERSION;

}  // namespace
