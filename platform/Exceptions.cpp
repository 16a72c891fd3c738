/*
 * Builds and throws IOExceptions whose message ends in the strerror text, while errno itself
 * travels along as the error number.
 */
#include "platform/Exceptions.h"

#include <cstring>

void ThrowIOException(int errorNumber, const std::string& what) {
    std::string message = what;
    // An empty what leaves the reason standing alone.
    if (!message.empty())
        message += ": ";
    message += std::strerror(errorNumber);
    throw IOException(message, errorNumber);
}

void ThrowIOException(int errorNumber, const std::string& operation, const std::string& path) {
    throw IOException(operation + " " + path + ": " + std::strerror(errorNumber), errorNumber, operation,
                      path);
}
