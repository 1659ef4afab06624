// Cutting any typed text into messages to send: an error, or whole messages only, which the
// log's byte text of them gives back unchanged.
#include <QStringList>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/LogLines.h"
#include "app/SendText.h"

using namespace sonvedra;

namespace {

bool Whole(const std::vector<uint8_t>& m) {
    if (m.empty() || m[0] < 0x80 || m.size() > MaxSendBytes) return false;
    // Only the frame is checked: F0 F7 passes, and the bytes in between are not looked at.
    if (m[0] == 0xF0) return m.size() >= 2 && m.back() == 0xF7;
    const uint8_t s = m[0];
    // The 0xE0 mask joins 0xC0-0xCF and 0xD0-0xDF: 0xC5 takes one data byte, 0x95 takes two.
    const std::size_t data = s >= 0xF8                ? 0
                             : s < 0xF0               ? ((s & 0xE0) == 0xC0 ? 1 : 2)
                             : s == 0xF1 || s == 0xF3 ? 1
                             : s == 0xF2              ? 2
                                                      : 0;
    // A lone F7 gets a data count of 0 above and would pass the size test, so it is refused by
    // value.
    if (s == 0xF7 || m.size() != 1 + data) return false;
    for (std::size_t i = 1; i < m.size(); ++i)
        if (m[i] >= 0x80) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const TSendText cut = MessagesFromText(text);
    if (!cut.Ok()) {
        if (!cut.Messages.empty()) std::abort();
        return 0;
    }
    // Success means at least one message, so text that yields none has to come back as an error.
    if (cut.Messages.empty()) std::abort();
    QStringList again;
    for (const auto& m : cut.Messages) {
        if (!Whole(m)) std::abort();
        again << BytesText(m.data(), m.size());
    }
    // Joined into one text, 90 3C 40 and F8 must be cut apart again by their bytes alone.
    const TSendText back = MessagesFromText(again.join(QLatin1Char(' ')));
    if (!back.Ok() || back.Messages != cut.Messages) std::abort();
    return 0;
}
