#pragma once

// The archive job's logging category, "brisvane.job": the full reason of what ended a job
// on an exception, and failures met while ending it, which no dialog can show any more.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcJob)
