/*
 * Runs the send-and-wait cycle as a small state machine in which FIndex alone decides both the
 * note to send and the reply to expect. A note is settled once, by Received or by CheckTimeout,
 * and both measure from FSentUs before handing the outcome to FStats. Calls that do not fit the
 * current state change nothing.
 */
#include "app/LatencyProbe.h"

#include <algorithm>

#include "midi/MidiCons.h"

namespace sonvedra {

void TLatencyProbe::Start(uint32_t count, int64_t timeoutUs, uint8_t channel) {
    FStats.Clear();
    FCount = count;
    FTimeoutUs = std::max<int64_t>(timeoutUs, 1);
    FChannel = channel & 0x0F;
    FIndex = 0;
    FState = count == 0 ? TState::Finished : TState::ReadyToSend;
}

void TLatencyProbe::Stop() {
    if (FState == TState::ReadyToSend || FState == TState::Waiting) FState = TState::Stopped;
}

TLatencyProbe::TNote TLatencyProbe::NextNote() const {
    return {ChannelStatus(MIDI_NOTEON, FChannel), uint8_t(FIndex % 128), uint8_t(1 + FIndex % 127)};
}

void TLatencyProbe::NoteSent(int64_t sentUs) {
    if (FState != TState::ReadyToSend) return;
    FSentUs = sentUs;
    FDeparted = false;
    FState = TState::Waiting;
}

void TLatencyProbe::NoteDeparted(int64_t departedUs) {
    // Taking the departure moves FSentUs, and so DeadlineUs as well: a timer set from NoteSent's
    // time is then out of date.
    if (FState != TState::Waiting || FDeparted) return;
    FSentUs = departedUs;
    FDeparted = true;
}

bool TLatencyProbe::Received(uint8_t status, uint8_t data1, uint8_t data2, int64_t receivedUs) {
    if (FState != TState::Waiting) return false;
    // FIndex advances only in Settled, so while Waiting this still gives the note that is out.
    const TNote out = NextNote();
    if (status != out.Status || data1 != out.Note || data2 != out.Velocity) return false;
    if (receivedUs - FSentUs >= FTimeoutUs)
        FStats.AddLoss();
    else
        FStats.AddRoundTrip(receivedUs - FSentUs);
    Settled();
    return true;
}

std::optional<int64_t> TLatencyProbe::DeadlineUs() const {
    if (FState != TState::Waiting) return std::nullopt;
    return FSentUs + FTimeoutUs;
}

bool TLatencyProbe::CheckTimeout(int64_t nowUs) {
    if (FState != TState::Waiting || nowUs - FSentUs < FTimeoutUs) return false;
    FStats.AddLoss();
    Settled();
    return true;
}

void TLatencyProbe::Settled() {
    ++FIndex;
    FState = FIndex >= FCount ? TState::Finished : TState::ReadyToSend;
}

} // namespace sonvedra
