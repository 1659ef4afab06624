#pragma once
// Filter and feature sets, output technologies, General MIDI programs, port states,
// and the exceptions of the two port classes.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sonvedra {

enum class TMidiMsg : uint8_t {
    msgActiveSensing = 0,
    msgMidiTimeCode = 1, // despite its name: drops Timing Clock (F8); quarter frames (F1) pass
    msgMidiCC = 2,
    msgMidiPC = 3
};

// A set of TMidiMsg stored as a one-byte mask: element n is bit n.
using TMidiMsgFilter = uint8_t;
inline constexpr TMidiMsgFilter msgActiveSensing = 1;
inline constexpr TMidiMsgFilter msgMidiTimeCode = 2; // Timing Clock (F8), not MTC
inline constexpr TMidiMsgFilter msgMidiCC = 4;
inline constexpr TMidiMsgFilter msgMidiPC = 8;

enum class TFeature : uint8_t { ftCaching = 0, ftStreaming = 1, ftVolume = 2, ftStereoVolume = 3 };
using TFeatureSet = uint8_t;
inline constexpr TFeatureSet ftCaching = 1;
inline constexpr TFeatureSet ftStreaming = 2;
inline constexpr TFeatureSet ftVolume = 4;
inline constexpr TFeatureSet ftStereoVolume = 8;

// Support bits of an output device's capability record.
inline constexpr uint32_t MIDICAPS_VOLUME = 1;
inline constexpr uint32_t MIDICAPS_LRVOLUME = 2;
inline constexpr uint32_t MIDICAPS_CACHE = 4;
inline constexpr uint32_t MIDICAPS_STREAM = 8;

constexpr TFeatureSet FeaturesFromSupport(uint32_t support) {
    TFeatureSet f = 0;
    if (support & MIDICAPS_CACHE) f |= ftCaching;
    if (support & MIDICAPS_STREAM) f |= ftStreaming;
    if (support & MIDICAPS_VOLUME) f |= ftVolume;
    if (support & MIDICAPS_LRVOLUME) f |= ftStereoVolume;
    return f;
}

// Technology of an output device. Codes outside the named values (6 wavetable,
// 7 software synthesizer) are held as their number.
enum class OutPortTech : uint8_t {
    opt_None = 0,
    opt_MidiPort = 1,
    opt_Synth = 2,
    opt_SQSynth = 3,
    opt_FMSynth = 4,
    opt_Mapper = 5,
};
inline constexpr std::array<std::string_view, 6> TechnologyNames = {
    "None", "MIDI Port", "Generic Synth", "Square Wave Synth", "FM Synth", "MIDI Mapper"};

enum class TGMInstrumentPatch : uint8_t {
    gmiAcousticGrandPiano,
    gmiBrightAcousticPiano,
    gmiElectricGrandPiano,
    gmiHonkyTonkPiano,
    gmiElectricPiano1,
    gmiElectricPiano2,
    gmiHarpsichord,
    gmiClavi,
    gmiCelesta,
    gmiGlockenspiel,
    gmiMusicBox,
    gmiVibraphone,
    gmiMarimba,
    gmiXylophone,
    gmiTubularBells,
    gmiDulcimer,
    gmiDrawbarOrgan,
    gmiPercussiveOrgan,
    gmiRockOrgan,
    gmiChurchOrgan,
    gmiReedOrgan,
    gmiAccordion,
    gmiHarmonica,
    gmiTangoAccordion,
    gmiAcousticGuitarNylon,
    gmiAcousticGuitarSteel,
    gmiElectricGuitarJazz,
    gmiElectricGuitarClean,
    gmiElectricGuitarMuted,
    gmiOverdrivenGuitar,
    gmiDistortionGuitar,
    gmiGuitarHarmonics,
    gmiAcousticBass,
    gmiElectricBassFinger,
    gmiElectricBassPick,
    gmiFretlessBass,
    gmiSlapBass1,
    gmiSlapBass2,
    gmiSynthBass1,
    gmiSynthBass2,
    gmiViolin,
    gmiViola,
    gmiCello,
    gmiContrabass,
    gmiTremoloStrings,
    gmiPizzicatoStrings,
    gmiOrchestralHarp,
    gmiTimpani,
    gmiStringEnsemble1,
    gmiStringEnsemble2,
    gmiSynthStrings1,
    gmiSynthString2,
    gmiChoirAahs,
    gmiVoiceOohs,
    gmiSynthVoice,
    gmiOrchestraHit,
    gmiTrumpet,
    gmiTrobone,
    gmiTuba,
    gmiMutedTrumpet,
    gmiFrenchHorn,
    gmiBrassSection,
    gmiSynthBrass1,
    gmiSynthBrass2,
    gmiSopranoSax,
    gmiAltoSax,
    gmiTenorSax,
    gmiBaritoneSax,
    gmiOboe,
    gmiEnglishHorn,
    gmiBassoon,
    gmiClarinet,
    gmiPiccolo,
    gmiFlute,
    gmiRecorder,
    gmiPanFlute,
    gmiBlownBottle,
    gmiShakuhachi,
    gmiWhistle,
    gmiOcarina,
    gmiLead1Square,
    gmiLead2Sawtooth,
    gmiLead3Calliope,
    gmiLead4Chiff,
    gmiLead5Charang,
    gmiLead6Voice,
    gmiLead7Fifths,
    gmiLead8BassAndLead,
    gmiPad1NewAge,
    gmiPad2Warm,
    gmiPad3Polysynth,
    gmiPad4Choir,
    gmiPad5Bowed,
    gmiPad6Metallic,
    gmiPad7Halo,
    gmiPad8Sweep,
    gmiFX1Rain,
    gmiFX2Soundtrack,
    gmiFX3Crystal,
    gmiFX4Atmosphere,
    gmiFX5Brightness,
    gmiFX6Goblins,
    gmiFX7Echoes,
    gmiFX8SciFi,
    gmiSitar,
    gmiBanjo,
    gmiShamisen,
    gmiKoto,
    gmiKalimba,
    gmiBagPipe,
    gmiFiddle,
    gmiShania,
    gmiTinkleBell,
    gmiAgogo,
    gmiSteelDrums,
    gmiWoodblock,
    gmiTaikoDrum,
    gmiMelodicTom,
    gmiSynthDrum,
    gmiReverseCymbal,
    gmiGuitarFretNoise,
    gmiBreathNoise,
    gmiSeashore,
    gmiBirdTweet,
    gmiTelephoneRing,
    gmiHelicopter,
    gmiApplause,
    gmiGunshot,
};

// Per patch (or drum key), a mask of the channels that use it.
using TKeyPatchArray = std::array<uint16_t, 128>;

enum class MidiOutputState : uint8_t { mosOpen = 0, mosClosed = 1 };
enum class MidiInputState : uint8_t {
    misOpen = 0,
    misClosed = 1,
    misCreating = 2,
    misDestroying = 3
};

// A port's failure: its English text and, when the service refused, the service's result code
// (0 when the port itself refused), for a text in the user's language (ResultText).
class EMidiOutputError : public std::runtime_error {
public:
    explicit EMidiOutputError(const std::string& text, uint32_t code = 0)
        : std::runtime_error(text), code_(code) {}
    uint32_t Code() const noexcept { return code_; }

private:
    uint32_t code_;
};
class EMidiInputError : public std::runtime_error {
public:
    explicit EMidiInputError(const std::string& text, uint32_t code = 0)
        : std::runtime_error(text), code_(code) {}
    uint32_t Code() const noexcept { return code_; }

private:
    uint32_t code_;
};

} // namespace sonvedra
