#pragma once
// The service's result codes and the ports' notices in the program's own language, for the
// places where a failure reaches the user: the notice window's warning, the command line, the
// windows. The MIDI layer's exceptions keep their English texts and carry the code (Code()).
#include <QString>
#include <cstdint>
#include <exception>

namespace sonvedra {

// "le périphérique n'a pas de pilote"; a code without meaning gives "erreur MIDI n° N".
QString ResultText(uint32_t code);
// What a notice tells, by name: "bloc envoyé" for MM_MOM_DONE.
QString NoticeName(uint32_t msg);
// The French text of a port's failure (EMidiOutputError, EMidiInputError) by its code; the
// failure's own text when it carries none.
QString FailureText(const std::exception& failure);

} // namespace sonvedra
