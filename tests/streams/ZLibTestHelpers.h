/*
 * Records what the zlib classes write and supplies what they read. A Collector's callback appends
 * each output piece, so tests can check both the joined bytes and how they were cut up, while
 * StringSource serves a string in portions and counts the requests. MixedBytes makes repeatable
 * input from a seed, and Bytes and Size32 turn a string into the pointer and length the stream
 * calls take.
 */
#pragma once

// Shared by the zlib tests: a WriteProc that keeps what it is given, an in-memory Readable,
// and input that looks like a real folder's contents.

#include "platform/Readable.h"
#include "streams/ZLibStream.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <string>
#include <vector>

struct Collector {
    std::vector<std::string> pieces;
    bool accept = true;

    // The callback holds this, so the Collector must outlive each call made through it. accept is
    // read at call time, and a refused piece is still recorded.
    ZLibStream::WriteProc Proc() {
        return [this](const uint8_t* data, uint32_t length, std::any&) {
            pieces.emplace_back(reinterpret_cast<const char*>(data), length);
            return accept;
        };
    }
    std::string Joined() const {
        std::string all;
        for (const auto& p : pieces)
            all += p;
        return all;
    }
    size_t LargestPiece() const {
        size_t largest = 0;
        for (const auto& p : pieces)
            largest = std::max(largest, p.size());
        return largest;
    }
};

class StringSource : public Readable {
public:
    explicit StringSource(std::string data) : mData(std::move(data)) {}

    // Returns less than count near the end and an empty string at the end, and such a call still
    // adds to reads.
    std::string Read(int64_t count) override {
        ++reads;
        const size_t n = std::min(static_cast<size_t>(count), mData.size() - mPosition);
        std::string out = mData.substr(mPosition, n);
        mPosition += n;
        return out;
    }
    bool Eof() override { return mPosition == mData.size(); }
    bool ReadError() override { return false; }

    int reads = 0;

private:
    std::string mData;
    size_t mPosition = 0;
};

// Source-code-like text with stretches of incompressible bytes, as a folder of real files
// gives the deflater.
inline std::string MixedBytes(size_t count, uint32_t seed = 7) {
    std::string out;
    uint32_t line = seed;
    while (out.size() < count) {
        line = line * 1103515245u + 12345u;
        // On average one round in 23 adds a noisy stretch, 1000 to 7999 bytes long.
        if ((line >> 16) % 23 == 0) {
            out += PseudoRandomBytes(1000 + (line >> 8) % 7000, line);
        } else {
            out += "    if (value_" + std::to_string((line >> 12) % 97) +
                   " > limit) { total += " + std::to_string(line % 100000) + "; } // keep the running sum\n";
        }
    }
    // The last piece usually overshoots, so the text is cut to exactly count bytes.
    out.resize(count);
    return out;
}

// The pointer is valid only while s lives unchanged.
inline const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline uint32_t Size32(const std::string& s) { return static_cast<uint32_t>(s.size()); }
