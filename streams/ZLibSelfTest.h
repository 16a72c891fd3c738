#pragma once

// The zlib wrapper checked end to end: a short text compressed and decompressed in push
// mode, the inflater fed in two parts. Kept apart from ZLibStream because it needs the
// deflater and inflater built on top of it.

#include <string>
#include <vector>

// The texts of the steps that failed; empty when all went well or zlib is missing. Writes
// the zlib version to the debug output.
std::vector<std::string> ZLibSelfTest();
