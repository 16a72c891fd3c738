/*
 * Runs one RegEx per call for callers that count in characters and want no exception from a bad
 * pattern. Both functions turn the start into a byte offset, fill in the object and run it. A
 * compile error becomes an alert and a plain return value; without an alert sink the message is
 * dropped and the value is the same.
 */
#include "checks/RegExOstrel.h"

#include "checks/IAlertSink.h"
#include "platform/Utf8.h"

namespace RegExOstrel {

namespace {

void Alert(const std::string& message) {
    if (IAlertSink* sink = AlertSink()) {
        sink->MsgBox(message);
    }
}

size_t ByteStart(std::string_view source, int64_t start) {
    // Negative starts become 0 before the cast, which would turn -1 into a huge position.
    return start <= 0 ? 0 : Utf8::ByteOffset(source, static_cast<size_t>(start));
}

} // namespace

RegEx MakeRegEx() { return RegEx(); }

bool Mach(std::string_view source, std::string_view pattern, int64_t start, bool caseSensitive) {
    if (source.empty() || pattern.empty()) {
        return false;
    }
    try {
        RegEx reg = MakeRegEx();
        reg.Options.CaseSensitive = caseSensitive;
        reg.SearchStartPosition = ByteStart(source, start);
        reg.SearchPattern = std::string(pattern);
        return reg.Search(source).has_value();
    } catch (const RegExException& e) {
        Alert("RegEx error: \n" + e.Message());
        return false;
    }
}

std::string Replace(std::string_view source, std::string_view pattern, std::string_view replacement,
                    int64_t start, bool caseSensitive) {
    if (source.empty() || pattern.empty()) {
        return std::string(source);
    }
    // Compared with the whole pattern, so "^a" or even "^$" goes on to the engine.
    if (pattern == "^" || pattern == "$" || pattern == "\\b") {
        IAlertSink* sink = AlertSink();
        if (sink) {
            sink->MsgBox(sink->LocalizedText(kAlert_Metacharacters.key, kAlert_Metacharacters.english));
        }
        return std::string(source);
    }
    try {
        RegEx reg = MakeRegEx();
        reg.Options.ReplaceAllMatches = false;
        reg.Options.CaseSensitive = caseSensitive;
        reg.SearchStartPosition = ByteStart(source, start);
        reg.SearchPattern = std::string(pattern);
        reg.ReplacementPattern = std::string(replacement);
        return reg.Replace(source);
    } catch (const RegExException& e) {
        Alert("RegEx error: \n" + e.Message());
        return {};
    }
}

} // namespace RegExOstrel
