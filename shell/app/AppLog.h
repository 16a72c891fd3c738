#pragma once

// The application's logging category, "brisvane.app": an error that escaped an event
// handler, a stop on a signal.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcApp)
