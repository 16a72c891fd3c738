/*
 * Keeps the one installed sink pointer, null until SetAlertSink sets it.
 */
#include "checks/IAlertSink.h"

namespace {
IAlertSink* gAlertSink = nullptr;
}

void SetAlertSink(IAlertSink* sink) { gAlertSink = sink; }

IAlertSink* AlertSink() { return gAlertSink; }
