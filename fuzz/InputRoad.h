#pragma once
// What the input-road fuzz targets share.
//
// How a fuzz input becomes device input: byte 0 is the target's own settings; byte 1 & 15
// is the number k of event lengths that follow; the rest is the stream, cut into events of
// those lengths in turn, as a JACK period or a driver read may cut it. A length of 0 is an
// empty event with a transport loss reported after it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/LogLines.h"
#include "midi/platform/MidiStreamParser.h"

namespace sonvedra::fuzzing {

struct InputCuts {
    uint8_t settings = 0;
    const uint8_t* lengths = nullptr;
    std::size_t k = 0;
    const uint8_t* stream = nullptr;
    std::size_t streamSize = 0;

    // False when the input is too short to hold its own header.
    bool Read(const uint8_t* data, std::size_t size) {
        if (size < 2) return false;
        settings = data[0];
        k = data[1] & 15;
        if (size < 2 + k) return false;
        lengths = data + 2;
        stream = data + 2 + k;
        streamSize = size - 2 - k;
        return true;
    }

    // Calls deliver(bytes, count, loss) for each event; every length is used at least once
    // and the whole stream is delivered.
    template <class Deliver> void Each(Deliver&& deliver) const {
        std::size_t at = 0;
        const bool cutsMove = std::any_of(lengths, lengths + k, [](uint8_t n) { return n != 0; });
        for (std::size_t n = 0; n < k || (at < streamSize && cutsMove); ++n) {
            const std::size_t take = std::min<std::size_t>(lengths[n % k], streamSize - at);
            deliver(stream + at, take, lengths[n % k] == 0);
            at += take;
        }
        if (at < streamSize) deliver(stream + at, streamSize - at, false);
    }

    // The longest event delivered.
    std::size_t LongestEvent() const {
        if (k == 0) return streamSize;
        return std::min<std::size_t>(*std::max_element(lengths, lengths + k), streamSize);
    }
};

// What a stream carries, as the parser reads it fed whole.
struct Stream {
    std::vector<uint32_t> shorts; // packed: status, data 1, data 2
    std::vector<uint8_t> sysex;   // every system-exclusive byte, blocks end to end
};

inline Stream ParseWhole(const uint8_t* bytes, std::size_t count) {
    struct Recorder {
        Stream& out;
        void ShortMessage(uint32_t word) { out.shorts.push_back(word); }
        void SysexByte(uint8_t byte) { out.sysex.push_back(byte); }
        void SysexEnd() {}
        void SysexCut() {}
        void Invalid(uint32_t) {}
    };
    Stream stream;
    Recorder recorder{stream};
    platform::MidiStreamParser parser;
    for (std::size_t i = 0; i < count; ++i)
        parser.Feed(bytes[i], recorder);
    return stream;
}

template <class T> bool IsSubsequence(const std::vector<T>& part, const std::vector<T>& whole) {
    std::size_t i = 0;
    for (const T& x : whole)
        if (i < part.size() && part[i] == x) ++i;
    return i == part.size();
}

// A broken promise: libFuzzer keeps the input.
inline void Check(bool ok) {
    if (!ok) std::abort();
}

// The bytes a log line shows, read back as the resend command reads them.
inline std::vector<uint8_t> LineBytes(const QString& line) {
    std::vector<uint8_t> bytes;
    Check(PayloadBytes(LinePayload(line), bytes) == TPayloadParse::Ok);
    return bytes;
}

} // namespace sonvedra::fuzzing
