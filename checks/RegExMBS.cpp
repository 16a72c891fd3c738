/*
 * Compiles patterns to PCRE2 code, runs them, and keeps the subject and the offsets so that they
 * can be read afterwards. Compile asks a mutex-guarded cache, shared by the whole process, before
 * it calls the library. Execute makes new match data for each call and copies the offsets out of
 * it. The order is therefore Compile, Execute, then the offset readers, which describe the latest
 * Execute.
 */
#include "checks/RegExMBS.h"

#include "platform/Utf8.h"

// Must stand before pcre2.h, which maps its generic names to the 8-bit functions according to this
// width.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <map>
#include <mutex>
#include <pcre2.h>
#include <string>
#include <tuple>
#include <utility>

namespace {

struct CodeDeleter {
    // The code is held as const throughout, but the library's free function takes a non-const
    // pointer.
    void operator()(const pcre2_code* code) const { pcre2_code_free(const_cast<pcre2_code*>(code)); }
};

struct CompileContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Compiled code is read-only once made, so one copy serves every caller and thread.
class CodeCache {
public:
    // The answer shares ownership, so code that an engine is using lives on even when Add empties
    // the map.
    std::shared_ptr<const pcre2_code> Find(const std::string& pattern, uint32_t options, bool anyCRLF) {
        const std::lock_guard<std::mutex> lock(mMutex);
        // The newline choice has its own place in the key because it is not among the option bits;
        // without it, two engines that differ only in line ends would share code.
        const auto it = mCodes.find(Key{pattern, options, anyCRLF});
        return it == mCodes.end() ? nullptr : it->second;
    }

    void Add(const std::string& pattern, uint32_t options, bool anyCRLF,
             std::shared_ptr<const pcre2_code> code) {
        const std::lock_guard<std::mutex> lock(mMutex);
        if (mCodes.size() >= kLimit) {
            mCodes.clear(); // callers' own patterns are few; this only bounds a runaway
        }
        // Two threads can both miss and compile the same pattern; emplace then keeps the first
        // copy, and the later one stays with its caller.
        mCodes.emplace(Key{pattern, options, anyCRLF}, std::move(code));
    }

private:
    using Key = std::tuple<std::string, uint32_t, bool>;
    static constexpr size_t kLimit = 64;
    std::mutex mMutex;
    std::map<Key, std::shared_ptr<const pcre2_code>> mCodes;
};

CodeCache& Cache() {
    // Built once on first use, even when several threads arrive together.
    static CodeCache cache;
    return cache;
}

std::string PcreErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    const int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    // Negative when the library does not know the code or the text does not fit the buffer; the
    // bare number is shown then.
    if (length < 0) {
        return "error " + std::to_string(code);
    }
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

} // namespace

bool RegExMBS::Compile(std::string_view pattern) {
    // Dropped first, so that after a failed compile Execute refuses to run instead of using the
    // previous pattern.
    mCode.reset();
    mErrorMessage.clear();
    // Without PCRE2_MATCH_INVALID_UTF, malformed bytes in the text would make pcre2_match return
    // an error instead of searching.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (CompileOptionCaseLess) {
        options |= PCRE2_CASELESS;
    }
    if (CompileOptionMultiline) {
        options |= PCRE2_MULTILINE;
    }
    if (CompileOptionUngreedy) {
        options |= PCRE2_UNGREEDY;
    }
    const std::string key(pattern);
    if ((mCode = Cache().Find(key, options, CompileOptionNewLineAnyCRLF))) {
        return true;
    }
    // In PCRE2 the newline convention belongs to the compile context, not the options.
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
        pcre2_compile_context_create(nullptr));
    if (CompileOptionNewLineAnyCRLF) {
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    }
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(key.data()), key.size(), options,
                                     &errorCode, &errorOffset, context.get());
    if (code == nullptr) {
        mErrorMessage = PcreErrorText(errorCode) + " at offset " + std::to_string(errorOffset);
        return false;
    }
    mCode = std::shared_ptr<const pcre2_code>(code, CodeDeleter());
    Cache().Add(key, options, CompileOptionNewLineAnyCRLF, mCode);
    return true;
}

int RegExMBS::Execute(std::string_view text, size_t byteOffset) {
    mOffsets.clear();
    if (!mCode) {
        mErrorMessage = "no compiled pattern";
        return PCRE2_ERROR_NULL;
    }
    // Copied because OffsetCharacters counts in the subject later, when the caller's text may be
    // gone.
    mSubject.assign(text);
    // Sized from the pattern, so every group has room and a match cannot return 0 for lack of it.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(mCode.get(), nullptr));
    const int result = pcre2_match(mCode.get(), reinterpret_cast<PCRE2_SPTR>(mSubject.data()),
                                   mSubject.size(), byteOffset, 0, data.get(), nullptr);
    if (result > 0) {
        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
        // Counts all groups of the pattern, while result stops at the highest one set:
        // "(a)|(b)|(c)" on "b" returns 3 but has 4 pairs, with groups 1 and 3 stored as -1.
        const uint32_t pairs = pcre2_get_ovector_count(data.get());
        for (uint32_t i = 0; i < 2 * pairs; ++i) {
            mOffsets.push_back(vector[i] == PCRE2_UNSET ? -1 : static_cast<int64_t>(vector[i]));
        }
    } else if (result != PCRE2_ERROR_NOMATCH) {
        mErrorMessage = PcreErrorText(result);
    }
    return result;
}

int64_t RegExMBS::OffsetBytes(size_t index) const { return index < mOffsets.size() ? mOffsets[index] : -1; }

// Counts the code points in front of the byte offset, so the cost grows with the offset. After one
// two-byte character, byte offset 2 becomes character offset 1.
int64_t RegExMBS::OffsetCharacters(size_t index) const {
    const int64_t bytes = OffsetBytes(index);
    if (bytes < 0) {
        return -1;
    }
    return static_cast<int64_t>(
        Utf8::CodePointCount(std::string_view(mSubject).substr(0, static_cast<size_t>(bytes))));
}
