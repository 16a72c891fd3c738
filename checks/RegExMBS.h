#pragma once

// A Perl-compatible regular expression over PCRE2, with the operations and options the
// name checks use: compile a pattern, execute it on UTF-8 text from a byte offset, and
// read where the match starts and ends in characters (code points).
//
// Matching is always in UTF mode, because the program's patterns name code points with
// \x{...} escapes and a bracket of multi-byte characters must match characters, not
// bytes. Text that is not valid UTF-8 can still be searched; its bad bytes never match.
//
// Compiled patterns are shared through a small process-wide cache: the checks match the
// same few fixed patterns for every name of a walk.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

class RegExMBS {
public:
    bool CompileOptionCaseLess = false;
    bool CompileOptionMultiline = false; // ^ and $ also match at line breaks
    bool CompileOptionUngreedy = false;
    bool CompileOptionNewLineAnyCRLF = false; // CR, LF and CR LF all end a line

    // True when the pattern compiled; otherwise ErrorMessage says why.
    bool Compile(std::string_view pattern);

    // Searches text from the byte offset on. Above 0: a match (1 + the number of the
    // highest group set); 0 or below: no match or an error. Needs a compiled pattern.
    int Execute(std::string_view text, size_t byteOffset);

    // Offsets of the last match, in characters: index 0 its start, 1 its end, 2 and 3 the
    // first group's and so on. -1 for a group that did not take part.
    int64_t OffsetCharacters(size_t index) const;
    // The same in bytes.
    int64_t OffsetBytes(size_t index) const;
    // Number of offsets of the last match: 2 for the match, 2 more for each group.
    size_t OffsetCount() const { return mOffsets.size(); }

    const std::string& ErrorMessage() const { return mErrorMessage; }

private:
    std::shared_ptr<const pcre2_real_code_8> mCode;
    std::string mSubject;
    std::vector<int64_t> mOffsets; // byte offsets of the last match, -1 when unset
    std::string mErrorMessage;
};
