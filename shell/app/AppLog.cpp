/*
 * Defines the logging category, with debug messages off by default.
 */
#include "shell/app/AppLog.h"

Q_LOGGING_CATEGORY(lcApp, "brisvane.app", QtInfoMsg)
