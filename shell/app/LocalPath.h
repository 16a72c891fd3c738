#pragma once

// The path of an item the user names, as bytes, from the command line, a file:// URL or a
// drop. A file name on Linux is bytes and need not be UTF-8 (a copy from an old disk or a
// network share brings Latin-1 names): the path never passes through a QString, which would
// turn each byte that is not UTF-8 into U+FFFD and so name a file that does not exist, or
// another one. For names that are valid UTF-8 the result is the path Qt's own conversions
// give.

#include <string>
#include <string_view>

class QUrl;

namespace LocalPath {

// Absolute, with ".", ".." and repeated slashes resolved by text as QFileInfo's
// absoluteFilePath resolves them (a relative path is taken from the current folder).
std::string Absolute(std::string_view path);

// The local file a URL names, its percent-escapes decoded to bytes; with a host, in the
// form "//host/path" as QUrl::toLocalFile gives it. Empty when the URL is not a local file
// or its path holds a NUL byte, which no file name can.
std::string FromUrl(const QUrl& url);

// The absolute path a command-line argument names: a path, or a file:// URL (a launcher's
// %U); an argument's bytes outside ASCII belong to the name as they stand. Empty when it
// names no path.
std::string FromArgument(std::string_view argument);

} // namespace LocalPath
