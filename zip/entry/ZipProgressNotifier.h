#pragma once

// The engine's callback interface for long operations. Calls are made synchronously on the
// thread that runs the operation. None returns a value: the receiver answers through
// abort, which it may set to true to stop the operation (and never sets back to false).

#include "platform/FolderItem.h"

#include <cstdint>
#include <string>

class ZipEntry;

class ZipProgressNotifier {
public:
    virtual ~ZipProgressNotifier() = default;

    // item may be null. abort comes in true when the failure is fatal.
    virtual void ZipFileError(FolderItemPtr item, int64_t code, const std::string& message, bool& abort) = 0;
    virtual void ZipFileStarting(FolderItemPtr item, bool& abort) = 0;
    // entry is null while a directory is read or scanned; it is valid only during the call.
    virtual void ZipProgress(ZipEntry* entry, int64_t total, int64_t done, bool& abort) = 0;
};
