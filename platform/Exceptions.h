#pragma once

// The run-time errors of the framework layer. Misuse (a nil object, an index out of
// range, a stream used while closed) raises one of these; expected failures are results.
// ClassName() is what error texts show for an exception without a known short form.

#include <cstdint>
#include <exception>
#include <string>

class RuntimeException : public std::exception {
public:
    explicit RuntimeException(std::string message = {}, int64_t errorNumber = 0)
        : mMessage(std::move(message)), mErrorNumber(errorNumber) {}

    const char* what() const noexcept override { return mMessage.c_str(); }
    const std::string& Message() const noexcept { return mMessage; }
    void SetMessage(std::string message) { mMessage = std::move(message); }
    int64_t ErrorNumber() const noexcept { return mErrorNumber; }
    virtual const char* ClassName() const noexcept { return "RuntimeException"; }

private:
    std::string mMessage;
    int64_t mErrorNumber;
};

// The arguments are a class name and a base class: they cannot be parenthesised.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define BRISVANE_EXCEPTION(Name, Base)                                                                       \
    class Name : public Base {                                                                               \
    public:                                                                                                  \
        using Base::Base;                                                                                    \
        const char* ClassName() const noexcept override { return #Name; }                                    \
    }
// NOLINTEND(bugprone-macro-parentheses)

BRISVANE_EXCEPTION(NilObjectException, RuntimeException);
BRISVANE_EXCEPTION(OutOfBoundsException, RuntimeException);
BRISVANE_EXCEPTION(OutOfMemoryException, RuntimeException);
BRISVANE_EXCEPTION(UnsupportedFormatException, RuntimeException);
BRISVANE_EXCEPTION(UnsupportedOperationException, RuntimeException);
BRISVANE_EXCEPTION(InvalidArgumentException, RuntimeException);
BRISVANE_EXCEPTION(KeyNotFoundException, RuntimeException);
BRISVANE_EXCEPTION(IllegalCastException, RuntimeException);
BRISVANE_EXCEPTION(TypeMismatchException, RuntimeException);
BRISVANE_EXCEPTION(StackOverflowException, RuntimeException);
BRISVANE_EXCEPTION(InvalidParentException, RuntimeException);
BRISVANE_EXCEPTION(FunctionNotFoundException, RuntimeException);
BRISVANE_EXCEPTION(EndException, RuntimeException);

// ErrorNumber() holds errno. The operation and the file it concerned are kept apart from
// the message too, so that a report which names the file already can give the reason alone.
class IOException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
    IOException(std::string message, int64_t errorNumber, std::string operation, std::string path)
        : RuntimeException(std::move(message), errorNumber), mOperation(std::move(operation)),
          mPath(std::move(path)) {}
    const char* ClassName() const noexcept override { return "IOException"; }
    const std::string& Operation() const noexcept { return mOperation; }
    const std::string& Path() const noexcept { return mPath; }

private:
    std::string mOperation;
    std::string mPath;
};

// An item that is no longer what a walk saw when it comes to be read (a link, a FIFO or
// another file in its place). The message is the reason alone: "it is ... now".
class ItemChangedException : public IOException {
public:
    using IOException::IOException;
    const char* ClassName() const noexcept override { return "ItemChangedException"; }
};

// An IOException whose message is strerror(errno) with the failing operation and path.
[[noreturn]] void ThrowIOException(int errorNumber, const std::string& what);
// The same message, what + " " + path, with the path kept apart.
[[noreturn]] void ThrowIOException(int errorNumber, const std::string& operation, const std::string& path);
