/*
 * Supplies the manual sender with its starting bytes, its French panel texts and two small
 * calculations on message length and status. The caller owns the mode memory, which is filled in
 * place, while the texts sit in one static table shared by all callers. Both are indexed through
 * SendModeIndex, so the order of the TSendMode enumerators fixes the order of the entries.
 */
#include "app/SendModes.h"

#include <algorithm>

namespace sonvedra {

// Overwrites the rows of all four modes, so a second call discards any edited values.
void InitSendModeMemory(TSendModeMemory& memory) {
    const TSendModeRows note{{0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x00}};
    memory[SendModeIndex(TSendMode::Note)] = note;
    memory[SendModeIndex(TSendMode::ControlChange)] = {{0xB0, 0x01, 0x02}, {0xB0, 0x01, 0x02}};
    memory[SendModeIndex(TSendMode::ProgramChange)] = {{0xC0, 0x01, 0x00}, {0xC0, 0x01, 0x00}};
    memory[SendModeIndex(TSendMode::Other)] = note;
}

const TSendModeTexts& SendModeTexts(TSendMode mode) {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Swapping two entries would show one mode's labels under another.
    static const std::array<TSendModeTexts, SendModeCount> texts{{
        {{QStringLiteral("NoteOn"), QStringLiteral("Note"), QStringLiteral("Vélocité")},
         {QStringLiteral("NoteOff"), QStringLiteral("Note"), QStringLiteral("Vélocité")},
         QStringLiteral("Envoyer NoteOn"),
         QStringLiteral("Envoyer NoteOff"),
         QStringLiteral("Avant NoteOn"),
         QStringLiteral("Avant NoteOff")},
        {{QStringLiteral("CC1"), QStringLiteral("Numéro"), QStringLiteral("Valeur")},
         {QStringLiteral("CC2"), QStringLiteral("Numéro"), QStringLiteral("Valeur")},
         QStringLiteral("Envoyer CC1"),
         QStringLiteral("Envoyer CC2"),
         QStringLiteral("Avant CC1"),
         QStringLiteral("Avant CC2")},
        {{QStringLiteral("PC1"), QStringLiteral("Numéro"), QString()},
         {QStringLiteral("PC2"), QStringLiteral("Numéro"), QString()},
         QStringLiteral("Envoyer PC1"),
         QStringLiteral("Envoyer PC2"),
         QStringLiteral("Avant PC1"),
         QStringLiteral("Avant PC2")},
        {{QStringLiteral("DataA1"), QStringLiteral("DataA2"), QStringLiteral("DataA3")},
         {QStringLiteral("DataB1"), QStringLiteral("DataB2"), QStringLiteral("DataB3")},
         QStringLiteral("Envoyer DataA"),
         QStringLiteral("Envoyer DataB"),
         QStringLiteral("Avant DataA"),
         QStringLiteral("Avant DataB")},
    }};
    const std::size_t index = SendModeIndex(mode);
    // A value outside the enumeration gets the Note texts instead of reading past the array.
    return texts[index < texts.size() ? index : 0];
}

uint16_t SendByteCount(TSendMode mode) noexcept { return mode == TSendMode::ProgramChange ? 2 : 3; }

uint8_t LinkedNoteOffStatus(int noteOnStatus) noexcept {
    // The subtraction is done in int: 0x05 gives -11, which clamps to 0 instead of wrapping to
    // 0xF5.
    return static_cast<uint8_t>(std::clamp(noteOnStatus - 0x10, 0, 0xFF));
}

} // namespace sonvedra
