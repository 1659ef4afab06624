// Hexadecimal text to bytes: never more bytes than the buffer holds, and the bytes of a plain
// text of digit pairs are exactly its pairs.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "app/LogLines.h"
#include "app/uComm.h"

using namespace sonvedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the buffer size, so full buffers are reached too.
    const std::size_t bufferSize = data[0] % 64;
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    std::array<uint8_t, 64 + 8> buffer{};
    buffer.fill(0xEE);
    uint16_t count = 0xFFFF;
    const bool whole = SysexTextToBytes(text, buffer.data(), bufferSize, count);
    if (!text.isEmpty() && count > bufferSize) std::abort();
    for (std::size_t i = bufferSize; i < buffer.size(); ++i)
        if (buffer[i] != 0xEE) std::abort(); // written past the end

    if (whole && !text.isEmpty()) {
        // Reading its own text back gives the same bytes.
        const QString again = BytesText(buffer.data(), count);
        std::array<uint8_t, 64> copy{};
        uint16_t count2 = 0;
        if (!SysexTextToBytes(again, copy.data(), copy.size(), count2) || count2 != count)
            std::abort();
        for (uint16_t i = 0; i < count; ++i)
            if (copy[i] != buffer[i]) std::abort();
    }
    return 0;
}
