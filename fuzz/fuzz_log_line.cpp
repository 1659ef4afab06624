// Picking a log line and reading its bytes for sending again: any line gives a defined outcome,
// never more than one message, and the line the log writes for some bytes gives them back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/LogLines.h"

using namespace sonvedra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    std::vector<uint8_t> bytes;
    const TPayloadParse result = PayloadBytes(LinePayload(line), bytes);
    if (bytes.size() > MaxResendBytes) std::abort();
    if (result == TPayloadParse::TooLong && !bytes.empty()) std::abort();

    // The outgoing line of the raw input bytes reads back as those bytes.
    const std::size_t n = std::min<std::size_t>(size, 1024);
    const QString out = LogLine(TSentLine{BytesText(data, n)});
    std::vector<uint8_t> back;
    if (PayloadBytes(LinePayload(out), back) != TPayloadParse::Ok) std::abort();
    if (back != std::vector<uint8_t>(data, data + n)) std::abort();
    return 0;
}
