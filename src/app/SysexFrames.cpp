/*
 * Turns the hexadecimal digits typed by the user into a system-exclusive frame, and generates test
 * payloads as bytes or as text of that same form. Building a frame repeats the validation itself,
 * so an invalid part yields an empty vector whatever the caller checked before.
 */
#include "app/SysexFrames.h"

#include <algorithm>

#include "app/LogLines.h"
#include "app/uComm.h"

namespace sonvedra {

namespace {
constexpr qsizetype FramingBytes = 2; // F0 and F7
// 65533 payload bytes at two digits each, which is 131066 characters.
constexpr qsizetype MaxUserPartChars = (qsizetype(MaxSysexFrameBytes) - FramingBytes) * 2;
} // namespace

bool SysexUserPartValid(const QString& userPart) {
    const qsizetype n = userPart.size();
    // The cheap length tests come first, so an overlong text is refused without scanning its
    // digits.
    if (n < 2 || n % 2 != 0 || n > MaxUserPartChars) return false;
    return std::all_of(userPart.begin(), userPart.end(),
                       [](QChar c) { return HexDigitValue(c) >= 0; });
}

std::vector<uint8_t> SysexFrameBytes(const QString& userPart) {
    if (!SysexUserPartValid(userPart)) return {};
    const QString text = QStringLiteral("F0") + userPart + QStringLiteral("F7");
    std::vector<uint8_t> bytes(static_cast<std::size_t>(text.size() / 2));
    uint16_t count = 0;
    if (!SysexTextToBytes(text, bytes.data(), bytes.size(), count)) return {};
    bytes.resize(count);
    return bytes;
}

std::vector<uint8_t> TestFramePayload(int frameLength) {
    // The shortest frame accepted is 3, with one payload byte; 16 gives the 14 bytes 00 to 0D.
    if (frameLength <= FramingBytes || frameLength > int(MaxSysexFrameBytes)) return {};
    std::vector<uint8_t> payload(static_cast<std::size_t>(frameLength - FramingBytes));
    for (std::size_t k = 0; k < payload.size(); ++k)
        payload[k] = static_cast<uint8_t>(k % 128);
    return payload;
}

QString TestFramePayloadText(int frameLength) {
    const std::vector<uint8_t> payload = TestFramePayload(frameLength);
    QString text = BytesText(payload.data(), payload.size());
    // The user's part may hold digits only, so a space left here would make the text invalid.
    text.remove(QLatin1Char(' '));
    return text;
}

} // namespace sonvedra
