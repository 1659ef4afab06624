/*
 * Parses the address ending of ALSA port names, numbers repeated port names and works out when
 * bytes may go at a steady rate. The pacer neither sleeps nor locks: Reserve books the bytes and
 * returns a moment, and waiting for it is left to the caller.
 */
#include "RtMidiCommon.h"

#include <algorithm>
#include <unordered_set>

namespace sonvedra::platform::rtm {

namespace {

bool AllDigits(const std::string& s, std::size_t from, std::size_t to) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Position of the space that starts a " client:port" ending, or npos.
std::size_t AlsaAddressStart(const std::string& raw) {
    // The last space counts, so the name may hold spaces and colons itself: "A:B 1 20:0" splits
    // before 20:0.
    const std::size_t space = raw.rfind(' ');
    if (space == std::string::npos || space == 0) return std::string::npos;
    const std::size_t colon = raw.find(':', space + 1);
    if (colon == std::string::npos) return std::string::npos;
    if (!AllDigits(raw, space + 1, colon) || !AllDigits(raw, colon + 1, raw.size()))
        return std::string::npos;
    return space;
}

} // namespace

std::string StripAlsaAddress(const std::string& rawName) {
    const std::size_t at = AlsaAddressStart(rawName);
    return at == std::string::npos ? rawName : rawName.substr(0, at);
}

bool ParseAlsaAddress(const std::string& rawName, int* client, int* port) {
    const std::size_t at = AlsaAddressStart(rawName);
    if (at == std::string::npos) return false;
    const std::size_t colon = rawName.find(':', at + 1);
    try {
        *client = std::stoi(rawName.substr(at + 1, colon - at - 1));
        *port = std::stoi(rawName.substr(colon + 1));
    } catch (const std::exception&) {
        return false; // out of range
    }
    return true;
}

void MakeNamesUnique(std::vector<BackendPort>& ports) {
    std::unordered_set<std::string> taken;
    // All names are taken from the start, so a made name cannot meet one further down: A, A, A #2
    // becomes A, A #3, A #2.
    for (const auto& p : ports)
        taken.insert(p.name);
    std::unordered_set<std::string> seen;
    for (auto& p : ports) {
        if (seen.insert(p.name).second) continue;
        for (int n = 2;; ++n) {
            std::string candidate = p.name + " #" + std::to_string(n);
            if (taken.count(candidate) == 0) {
                taken.insert(candidate);
                seen.insert(candidate);
                p.name = std::move(candidate);
                break;
            }
        }
    }
}

WirePacer::WirePacer(double bytesPerSecond, double burstBytes)
    : rate_(bytesPerSecond), burst_(burstBytes), credit_(burstBytes) {}

// With the default rate and burst, four pieces of 256 bytes asked for at one moment go at once; a
// fifth is put off by 256 / 3125 s, about 82 ms.
WirePacer::Clock::time_point WirePacer::Reserve(std::size_t bytes, Clock::time_point now) {
    if (!started_) {
        started_ = true;
        last_ = now;
        credit_ = burst_;
    }
    // After a wait last_ can lie ahead of now; no credit is earned until now has passed it.
    if (now > last_) {
        const double elapsed = std::chrono::duration<double>(now - last_).count();
        credit_ = std::min(burst_, credit_ + elapsed * rate_);
        last_ = now;
    }
    const double need = static_cast<double>(bytes);
    if (credit_ >= need) {
        credit_ -= need;
        return std::max(now, last_);
    }
    const auto wait = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>((need - credit_) / rate_));
    credit_ = 0.0;
    // Counted on from last_, so waits booked in advance add up.
    last_ += wait;
    return last_;
}

} // namespace sonvedra::platform::rtm
