/*
 * Puts MIDI result codes, window notices and caught exceptions into French text. The notice window
 * joins two of these when a handler throws: the notice's name says what was being handled, the
 * failure's text says why it stopped. An exception that carries a MIDI code is worded through the
 * code table, others through their own message. Nothing here keeps state, and a number without an
 * entry still gives a text that shows it.
 */
#include "ResultText.h"

#include "MidiCons.h"
#include "MidiDefs.h"

namespace sonvedra {

// Entries cover 0 to 21, the general results, and 64 to 71, the MIDI-specific ones. The wording
// starts in lower case and has no final stop, because callers set it inside a sentence of their
// own.
QString ResultText(uint32_t code) {
    switch (code) {
    case 0: return QStringLiteral("l'opération a réussi");
    case 1: return QStringLiteral("le service MIDI a échoué sans dire pourquoi");
    case 2: return QStringLiteral("ce périphérique MIDI n'existe pas ou n'est plus là");
    case 3: return QStringLiteral("le pilote du périphérique est désactivé");
    case 4: return QStringLiteral("le périphérique est déjà pris");
    case 5: return QStringLiteral("le port n'est pas ouvert");
    case 6: return QStringLiteral("le périphérique n'a pas de pilote");
    case 7: return QStringLiteral("mémoire insuffisante");
    case 8: return QStringLiteral("le périphérique n'offre pas cette fonction");
    case 9: return QStringLiteral("ce numéro d'erreur n'a pas de sens");
    case 10: return QStringLiteral("option d'appel refusée");
    case 11: return QStringLiteral("paramètre d'appel invalide");
    case 12: return QStringLiteral("le port est occupé par un autre fil d'exécution");
    case 13: return QStringLiteral("alias inconnu");
    case 14: return QStringLiteral("la configuration du périphérique est illisible");
    case 15: return QStringLiteral("une clé de configuration manque");
    case 16: return QStringLiteral("la configuration est illisible");
    case 17: return QStringLiteral("la configuration n'a pu être écrite");
    case 18: return QStringLiteral("une entrée de configuration n'a pu être effacée");
    case 19: return QStringLiteral("une valeur de configuration manque");
    case 20: return QStringLiteral("le pilote ne signale pas ses événements");
    case 21: return QStringLiteral("d'autres données attendent d'être lues");
    case 64: return QStringLiteral("le bloc n'a pas été préparé pour ce périphérique");
    case 65: return QStringLiteral("des blocs attendent encore d'être envoyés");
    case 66: return QStringLiteral("aucune table MIDI n'est en place");
    case 67: return QStringLiteral("le périphérique est encore occupé par l'envoi précédent");
    case 68: return QStringLiteral("aucun périphérique MIDI à ouvrir");
    case 69: return QStringLiteral("la configuration MIDI manque ou est abîmée");
    case 70: return QStringLiteral("message sans octet d'état dans un mode qui l'interdit");
    case 71: return QStringLiteral("le pilote a demandé d'arrêter l'envoi");
    // Also takes the gap between the two ranges: 22 gives "erreur MIDI n° 22".
    default: return QStringLiteral("erreur MIDI n° %1").arg(code);
    }
}

QString NoticeName(uint32_t msg) {
    switch (msg) {
    case MM_MIM_OPEN: return QStringLiteral("entrée ouverte");
    case MM_MIM_CLOSE: return QStringLiteral("entrée fermée");
    case MM_MIM_DATA: return QStringLiteral("message reçu");
    case MM_MIM_LONGDATA: return QStringLiteral("SysEx reçu");
    case MM_MIM_ERROR: return QStringLiteral("message invalide reçu");
    case MM_MIM_LONGERROR: return QStringLiteral("SysEx reçu incomplet");
    case MM_MOM_OPEN: return QStringLiteral("sortie ouverte");
    case MM_MOM_CLOSE: return QStringLiteral("sortie fermée");
    case MM_MOM_DONE: return QStringLiteral("bloc envoyé");
    case MM_MIM_MOREDATA: return QStringLiteral("tampons de réception épuisés");
    case MM_MIM_LOST: return QStringLiteral("pertes du transport");
    case MM_MIM_GONE: return QStringLiteral("entrée disparue");
    case MM_MOM_GONE: return QStringLiteral("sortie disparue");
    // Post turns an overflow notice without parameters into the ring-full kind; both share one
    // name, so a warning does not tell them apart.
    case WM_MIDI_OVERFLOW:
    case WM_MIDI_RINGOVERFLOW: return QStringLiteral("file d'entrée pleine");
    default: return QStringLiteral("notice n° %1").arg(msg);
    }
}

// Needs the exception by reference: a copy as std::exception would lose the derived type that the
// casts look for.
QString FailureText(const std::exception& failure) {
    uint32_t code = 0;
    // A pointer cast gives null on a mismatch instead of throwing, so an exception of neither port
    // type leaves code at 0.
    if (const auto* out = dynamic_cast<const EMidiOutputError*>(&failure))
        code = out->Code();
    else if (const auto* in = dynamic_cast<const EMidiInputError*>(&failure))
        code = in->Code();
    // Code 0 means no MIDI code was found, or the error carried 0; either way what() is used,
    // rather than the success text of entry 0. An output error with code 4 gives "le périphérique
    // est déjà pris".
    return code != 0 ? ResultText(code) : QString::fromLocal8Bit(failure.what());
}

} // namespace sonvedra
