/*
 * Keeps one process-wide host pointer, which falls back to a built-in default host.
 */
#include "job/ZipJobHost.h"

namespace {

ZipJobHost gDefaultHost;
ZipJobHost* gHost = &gDefaultHost;

} // namespace

ZipJobHost& ZipJobHost::Current() { return *gHost; }

void ZipJobHost::Install(ZipJobHost* host) { gHost = host != nullptr ? host : &gDefaultHost; }
