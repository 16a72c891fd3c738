/*
 * Defines the job's log category, with debug messages off by default.
 */
#include "job/JobLog.h"

Q_LOGGING_CATEGORY(lcJob, "brisvane.job", QtInfoMsg)
