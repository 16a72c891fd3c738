/*
 * Each call sets up an engine, compiles the pattern and executes it once; repeated patterns are
 * found in the cache of RegExMBS, so a new engine per call costs little. Start positions arrive in
 * characters and are turned into bytes for the engine, and the found text is cut from the caller's
 * text by byte offsets.
 */
#include "checks/forRegExMBSGeneral.h"

#include "checks/IAlertSink.h"
#include "platform/Utf8.h"

namespace forRegExMBSGeneral {

namespace {

// Compiles into r; on failure shows the engine's message and answers false.
bool CompileOrAlert(RegExMBS& r, std::string_view pattern) {
    if (r.Compile(pattern)) {
        return true;
    }
    if (IAlertSink* sink = AlertSink()) {
        sink->MsgBox("RegEx Error: \n" + r.ErrorMessage());
    }
    return false;
}

} // namespace

// The flag has the opposite sense of caseSensitive in RegExOstrel.
RegExMBS makeRegExMBS(bool caseless) {
    RegExMBS r;
    r.CompileOptionCaseLess = caseless;
    r.CompileOptionMultiline = true;
    r.CompileOptionUngreedy = false;
    r.CompileOptionNewLineAnyCRLF = true;
    return r;
}

bool RegExMBS_Match(std::string_view text, std::string_view pattern, bool caseless) {
    if (text.empty() || pattern.empty()) {
        return false;
    }
    RegExMBS r = makeRegExMBS(caseless);
    if (!CompileOrAlert(r, pattern)) {
        return false;
    }
    // Matching errors are negative, so they read as no match and raise no alert.
    return r.Execute(text, 0) > 0;
}

std::string RegExMBS_MatchStr(std::string_view text, std::string_view pattern, int64_t start, bool caseless) {
    if (text.empty() || pattern.empty()) {
        return {};
    }
    RegExMBS r = makeRegExMBS(caseless);
    if (!CompileOrAlert(r, pattern)) {
        return {};
    }
    const size_t first = start <= 0 ? 0 : static_cast<size_t>(start);
    // A start equal to the length passes: "abc" takes 0 to 3, and 4 stops here before it is turned
    // into a byte offset.
    if (first > Utf8::CodePointCount(text)) {
        return {}; // a start beyond the end finds nothing
    }
    if (r.Execute(text, Utf8::ByteOffset(text, first)) <= 0) {
        return {};
    }
    const auto from = static_cast<size_t>(r.OffsetBytes(0));
    const auto to = static_cast<size_t>(r.OffsetBytes(1));
    return std::string(text.substr(from, to - from));
}

} // namespace forRegExMBSGeneral
