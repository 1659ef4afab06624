#pragma once
// Bytes typed as the log writes them ("90 3C 40 3E 40 F0 7E 7F 06 01 F7"), cut into the
// messages the transmission service sends one at a time.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonvedra {

// The largest message the transmission service takes: one system-exclusive block.
inline constexpr std::size_t MaxSendBytes = 65535;

struct TSendText {
    std::vector<std::vector<uint8_t>> Messages;
    QString Error; // in French, naming the byte at fault; empty when the text is good

    bool Ok() const { return Error.isEmpty(); }
};

// Bytes are two hexadecimal digits (either case) between blanks. Data bytes after a whole
// channel message repeat its status (running status); a system-exclusive block runs from F0
// to F7, real-time bytes inside it staying in place; a real-time byte between two messages
// is a message of its own. A byte that is no hexadecimal pair, data bytes without a status,
// a message cut short by the next status or by the end, a block without its F7, an F7
// without its F0 or a block longer than MaxSendBytes make the whole text an error, and nothing is
// to be sent.
TSendText MessagesFromText(const QString& text);

} // namespace sonvedra
