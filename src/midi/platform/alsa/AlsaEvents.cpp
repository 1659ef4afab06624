/*
 * Translates between sequencer events and MIDI bytes, turns port records into a list to offer and
 * times output bytes at a cable's rate. EventBytes and ShortMessageEvent are the two directions of
 * the translation, and neither keeps anything between calls. ListPorts filters records by
 * direction, then gives each one a shown name and a key that ParsePortKey can take apart later.
 * Only CablePace has state: its answers depend on the earlier reservations, so it must be asked in
 * sending order.
 */
#include "AlsaEvents.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>

namespace sonvedra::platform::alsa {

namespace {

// Keeps the top bit clear, so that no field value can turn a data byte into a status byte: 200
// becomes 72.
uint8_t Low7(unsigned value) { return uint8_t(value & 0x7F); }

// Returns the next free index, so that calls chain through `at`. There is no bounds check: the
// caller must leave three bytes from `at`, and the four chained calls in Parameter use `out` to
// its last byte.
std::size_t Put(uint8_t (&out)[kMaxEventBytes], std::size_t at, uint8_t a, uint8_t b, uint8_t c) {
    out[at] = a;
    out[at + 1] = b;
    out[at + 2] = c;
    return at + 3;
}

// A 14-bit controller: the coarse value on the controller, the fine one 32 above it.
std::size_t Control14(const snd_seq_ev_ctrl_t& c, uint8_t (&out)[kMaxEventBytes]) {
    const uint8_t status = uint8_t(0xB0 | (c.channel & 0x0F));
    const unsigned value = unsigned(c.value) & 0x3FFF;
    // From 32 up there is no fine partner to send, so the value goes out as a single message
    // holding its low seven bits.
    if (c.param >= 32) return Put(out, 0, status, Low7(c.param), Low7(value));
    // Coarse goes before fine. Controller 1 with value 4660 gives 36 on controller 1, then 52 on
    // controller 33 (36 * 128 + 52).
    const std::size_t n = Put(out, 0, status, Low7(c.param), Low7(value >> 7));
    return Put(out, n, status, Low7(c.param + 32), Low7(value));
}

// A (non-)registered parameter: its number on 99/98 (101/100), its value on 6 and 38.
std::size_t Parameter(const snd_seq_ev_ctrl_t& c, bool registered, uint8_t (&out)[kMaxEventBytes]) {
    const uint8_t status = uint8_t(0xB0 | (c.channel & 0x0F));
    const unsigned number = c.param & 0x3FFF;
    const unsigned value = unsigned(c.value) & 0x3FFF;
    // The number must go first, since 6 and 38 apply to whichever parameter was selected last. A
    // value of 256 then goes out as 2 on 6 and 0 on 38.
    std::size_t n = Put(out, 0, status, registered ? 101 : 99, Low7(number >> 7));
    n = Put(out, n, status, registered ? 100 : 98, Low7(number));
    n = Put(out, n, status, 6, Low7(value >> 7));
    return Put(out, n, status, 38, Low7(value));
}

std::size_t One(uint8_t (&out)[kMaxEventBytes], uint8_t status) {
    out[0] = status;
    return 1;
}

std::size_t Two(uint8_t (&out)[kMaxEventBytes], uint8_t status, unsigned data) {
    out[0] = status;
    out[1] = Low7(data);
    return 2;
}

} // namespace

// `note` and `ctrl` are two views of the same union, so each case must read only the one that
// belongs to its event type.
std::size_t EventBytes(const snd_seq_event_t& ev, uint8_t (&out)[kMaxEventBytes]) {
    const snd_seq_ev_note_t& note = ev.data.note;
    const snd_seq_ev_ctrl_t& ctrl = ev.data.control;
    const uint8_t noteChannel = note.channel & 0x0F;
    const uint8_t ctrlChannel = ctrl.channel & 0x0F;
    switch (ev.type) {
    case SND_SEQ_EVENT_NOTEON:
        return Put(out, 0, uint8_t(0x90 | noteChannel), Low7(note.note), Low7(note.velocity));
    case SND_SEQ_EVENT_NOTEOFF:
        return Put(out, 0, uint8_t(0x80 | noteChannel), Low7(note.note), Low7(note.velocity));
    case SND_SEQ_EVENT_KEYPRESS:
        return Put(out, 0, uint8_t(0xA0 | noteChannel), Low7(note.note), Low7(note.velocity));
    case SND_SEQ_EVENT_CONTROLLER:
        return Put(out, 0, uint8_t(0xB0 | ctrlChannel), Low7(ctrl.param), Low7(ctrl.value));
    case SND_SEQ_EVENT_PGMCHANGE: return Two(out, uint8_t(0xC0 | ctrlChannel), ctrl.value);
    case SND_SEQ_EVENT_CHANPRESS: return Two(out, uint8_t(0xD0 | ctrlChannel), ctrl.value);
    case SND_SEQ_EVENT_PITCHBEND: {
        // The sequencer's bend is signed around 0 while the wire's is 0 to 16383 around 8192, so a
        // centred wheel goes out as 0, 64. Clamping before the split makes an out-of-range bend
        // stop at the end of the range instead of wrapping to the other side.
        const unsigned bend = unsigned(std::clamp(ctrl.value + 8192, 0, 0x3FFF));
        return Put(out, 0, uint8_t(0xE0 | ctrlChannel), Low7(bend), Low7(bend >> 7));
    }
    case SND_SEQ_EVENT_CONTROL14: return Control14(ctrl, out);
    case SND_SEQ_EVENT_NONREGPARAM: return Parameter(ctrl, false, out);
    case SND_SEQ_EVENT_REGPARAM: return Parameter(ctrl, true, out);
    case SND_SEQ_EVENT_QFRAME: return Two(out, 0xF1, ctrl.value);
    case SND_SEQ_EVENT_SONGPOS: {
        // Low seven bits first, as for the pitch bend: position 300 goes out as 44, 2.
        const unsigned pos = unsigned(ctrl.value) & 0x3FFF;
        return Put(out, 0, 0xF2, Low7(pos), Low7(pos >> 7));
    }
    case SND_SEQ_EVENT_SONGSEL: return Two(out, 0xF3, ctrl.value);
    case SND_SEQ_EVENT_TUNE_REQUEST: return One(out, 0xF6);
    case SND_SEQ_EVENT_CLOCK: return One(out, 0xF8);
    case SND_SEQ_EVENT_TICK: return One(out, 0xF9);
    case SND_SEQ_EVENT_START: return One(out, 0xFA);
    case SND_SEQ_EVENT_CONTINUE: return One(out, 0xFB);
    case SND_SEQ_EVENT_STOP: return One(out, 0xFC);
    case SND_SEQ_EVENT_SENSING: return One(out, 0xFE);
    case SND_SEQ_EVENT_RESET: return One(out, 0xFF);
    default: return 0;
    }
}

// Everything is checked before `ev` is touched, so a false return leaves it as it was.
bool ShortMessageEvent(const uint8_t* data, std::size_t count, snd_seq_event_t& ev) {
    if (data == nullptr || count == 0 || count > 3 || data[0] < 0x80 || data[0] == 0xF0 ||
        data[0] == 0xF7)
        return false;
    const uint8_t status = data[0];
    // The mask 0xE0 catches C0 to DF at once, the two channel messages with a single data byte.
    // F4, F5, F9 and FD fall to length 1 with the other one-byte statuses.
    const std::size_t length = status < 0xF0 ? ((status & 0xE0) == 0xC0 ? 2u : 3u)
                               : status == 0xF1 || status == 0xF3 ? 2u
                               : status == 0xF2                   ? 3u
                                                                  : 1u;
    if (count != length) return false;
    for (std::size_t i = 1; i < count; ++i)
        if (data[i] >= 0x80) return false;
    snd_seq_ev_clear(&ev);
    const uint8_t channel = status & 0x0F;
    const uint8_t d1 = count > 1 ? data[1] : 0, d2 = count > 2 ? data[2] : 0;
    // Each channel status returns from here; only F0 and above go on to the second switch, where
    // the low four bits are part of the status and not a channel.
    switch (status & 0xF0) {
    case 0x80: snd_seq_ev_set_noteoff(&ev, channel, d1, d2); return true;
    case 0x90: snd_seq_ev_set_noteon(&ev, channel, d1, d2); return true;
    case 0xA0: snd_seq_ev_set_keypress(&ev, channel, d1, d2); return true;
    case 0xB0: snd_seq_ev_set_controller(&ev, channel, d1, d2); return true;
    case 0xC0: snd_seq_ev_set_pgmchange(&ev, channel, d1); return true;
    case 0xD0: snd_seq_ev_set_chanpress(&ev, channel, d1); return true;
    case 0xE0: snd_seq_ev_set_pitchbend(&ev, channel, int((d2 << 7) | d1) - 8192); return true;
    default: break;
    }
    // Missing data bytes were read as 0, so one-byte messages carry the value 0. In the raw case
    // below, the system-exclusive fields replace this value in the same union.
    ev.data.control.value = status == 0xF2 ? int((d2 << 7) | d1) : d1;
    switch (status) {
    case 0xF1: ev.type = SND_SEQ_EVENT_QFRAME; return true;
    case 0xF2: ev.type = SND_SEQ_EVENT_SONGPOS; return true;
    case 0xF3: ev.type = SND_SEQ_EVENT_SONGSEL; return true;
    case 0xF6: ev.type = SND_SEQ_EVENT_TUNE_REQUEST; return true;
    case 0xF8: ev.type = SND_SEQ_EVENT_CLOCK; return true;
    case 0xFA: ev.type = SND_SEQ_EVENT_START; return true;
    case 0xFB: ev.type = SND_SEQ_EVENT_CONTINUE; return true;
    case 0xFC: ev.type = SND_SEQ_EVENT_STOP; return true;
    case 0xFE: ev.type = SND_SEQ_EVENT_SENSING; return true;
    case 0xFF: ev.type = SND_SEQ_EVENT_RESET; return true;
    default:
        // The caller's bytes outlive the event's write.
        snd_seq_ev_set_sysex(&ev, 1, const_cast<uint8_t*>(data));
        return true;
    }
}

namespace {

bool Offered(const PortRecord& port, int ownClient, unsigned wanted) {
    if (port.client == SND_SEQ_CLIENT_SYSTEM || port.client == ownClient) return false;
    if ((port.capability & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) return false;
    // All the wanted bits must be there: a port that can be read but not subscribed to is left
    // out.
    return (port.capability & wanted) == wanted;
}

} // namespace

bool OfferedAsInput(const PortRecord& port, int ownClient) {
    return Offered(port, ownClient, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
}

bool OfferedAsOutput(const PortRecord& port, int ownClient) {
    return Offered(port, ownClient, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
}

std::string DisplayName(const PortRecord& port) { return port.clientName + ":" + port.portName; }

std::string PortKey(const PortRecord& port) {
    return std::to_string(port.client) + ":" + std::to_string(port.port) + " " + DisplayName(port);
}

// The name is everything after the first space past the port number, so its own colons and spaces
// survive. `client` and `port` may already be written when this returns false, so use them only on
// true.
bool ParsePortKey(const std::string& key, int& client, int& port, std::string& name) {
    const char* const begin = key.data();
    const char* const end = begin + key.size();
    auto [afterClient, e1] = std::from_chars(begin, end, client);
    if (e1 != std::errc() || afterClient == end || *afterClient != ':') return false;
    auto [afterPort, e2] = std::from_chars(afterClient + 1, end, port);
    if (e2 != std::errc() || afterPort == end || *afterPort != ' ') return false;
    // from_chars accepts a minus sign, so negative addresses have to be refused here.
    if (client < 0 || port < 0) return false;
    name.assign(afterPort + 1, end);
    return true;
}

std::vector<BackendPort> ListPorts(const std::vector<PortRecord>& ports, int ownClient,
                                   bool inputs) {
    std::vector<BackendPort> list;
    std::unordered_set<std::string> taken;
    for (const PortRecord& port : ports)
        if (inputs ? OfferedAsInput(port, ownClient) : OfferedAsOutput(port, ownClient))
            list.push_back({DisplayName(port), PortKey(port)});
    // The original names are all reserved before any suffix is given out, so a made-up name can't
    // collide with a real one further down. "A", "A", "A #2" becomes "A", "A #3", "A #2".
    for (const BackendPort& p : list)
        taken.insert(p.name);
    std::unordered_set<std::string> seen;
    for (BackendPort& p : list) {
        if (seen.insert(p.name).second) continue;
        // Only the shown name changes; the key was built from the record and still holds the
        // port's own name.
        for (int n = 2;; ++n) {
            std::string candidate = p.name + " #" + std::to_string(n);
            if (taken.insert(candidate).second) {
                seen.insert(candidate);
                p.name = std::move(candidate);
                break;
            }
        }
    }
    return list;
}

bool EndsOnCable(const PortRecord& port) { return (port.type & SND_SEQ_PORT_TYPE_HARDWARE) != 0; }

// `last_` is the moment up to which the line is booked, and it may lie ahead of `now`. Calls with
// `now` at or before it earn no credit and queue behind it.
CablePace::Clock::time_point CablePace::Reserve(std::size_t bytes, Clock::time_point now) {
    if (!started_) {
        started_ = true;
        last_ = now;
    }
    if (now > last_) {
        const double idle = std::chrono::duration<double>(now - last_).count();
        // Idle time earns bytes, but never more than one burst, however long the silence.
        credit_ = std::min(kBurst, credit_ + idle * kBytesPerSecond);
        last_ = now;
    }
    const double need = double(bytes);
    if (credit_ >= need) {
        credit_ -= need;
        return std::max(now, last_);
    }
    // Only the bytes that credit doesn't cover take time. After a full burst of 1024 at the start,
    // 3 more bytes asked for at the same moment are due 0.96 ms later (3 / 3125 s).
    last_ += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>((need - credit_) / kBytesPerSecond));
    credit_ = 0.0;
    return last_;
}

} // namespace sonvedra::platform::alsa
