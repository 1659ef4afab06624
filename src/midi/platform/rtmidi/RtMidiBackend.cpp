#include "RtMidiBackend.h"

#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "RtMidiCommon.h"
#include "RtMidiPort.h"
#include "midi/platform/System.h"

#if defined(__linux__)
#include <unistd.h>
#endif
#ifdef SONVEDRA_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace sonvedra::platform {

namespace {

using rtm::Api;
using rtm::RtInput;
using rtm::RtOutput;
using Clock = std::chrono::steady_clock;

// Pieces of a long block on ALSA. The sequencer carries system exclusive in events of the
// encoder's buffer size; RtMidi grows that buffer to the largest message it was given, so
// with pieces of one size every full piece makes exactly one event.
constexpr std::size_t kAlsaPiece = 256;

std::atomic<unsigned> g_openCount{0};

std::string OwnPortName(const char* what) {
    return std::string(what) + " " + std::to_string(g_openCount.fetch_add(1) + 1);
}

class NullSink : public MidiInputSink {
public:
    void OnBytes(const uint8_t*, std::size_t) noexcept override {}
};

#ifdef SONVEDRA_HAVE_ALSA
void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}

// Our own look at the sequencer, for what RtMidi does not tell: which clients are ours and
// which ports end on a cable.
class AlsaSeq {
public:
    static std::unique_ptr<AlsaSeq> Open() {
        snd_seq_t* seq = nullptr;
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
            return nullptr;
        snd_seq_set_client_name(seq, rtm::kClientName);
        return std::unique_ptr<AlsaSeq>(new AlsaSeq(seq));
    }
    ~AlsaSeq() { snd_seq_close(seq_); }

    bool IsOwnClient(int client) {
        std::lock_guard lock(mutex_);
        snd_seq_client_info_t* info = nullptr;
        snd_seq_client_info_alloca(&info);
        if (snd_seq_get_any_client_info(seq_, client, info) < 0) return false;
        const int pid = snd_seq_client_info_get_pid(info);
        if (pid > 0) return pid == ThisProcessId();
        const char* name = snd_seq_client_info_get_name(info);
        return name != nullptr && std::string(name) == rtm::kClientName;
    }

    bool IsHardwarePort(int client, int port) {
        std::lock_guard lock(mutex_);
        snd_seq_port_info_t* info = nullptr;
        snd_seq_port_info_alloca(&info);
        if (snd_seq_get_any_port_info(seq_, client, port, info) < 0) return false;
        const unsigned type = snd_seq_port_info_get_type(info);
        return (type & (SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT)) != 0;
    }

    // Whether the sequencer still has this port under this name (numbers are handed out
    // again once a client has gone).
    bool PortExists(int client, int port, const std::string& name) {
        std::lock_guard lock(mutex_);
        snd_seq_client_info_t* clientInfo = nullptr;
        snd_seq_port_info_t* portInfo = nullptr;
        snd_seq_client_info_alloca(&clientInfo);
        snd_seq_port_info_alloca(&portInfo);
        if (snd_seq_get_any_client_info(seq_, client, clientInfo) < 0) return false;
        if (snd_seq_get_any_port_info(seq_, client, port, portInfo) < 0) return false;
        const char* clientName = snd_seq_client_info_get_name(clientInfo);
        const char* portName = snd_seq_port_info_get_name(portInfo);
        if (clientName == nullptr || portName == nullptr) return false;
        return name == std::string(clientName) + ":" + portName;
    }

private:
    explicit AlsaSeq(snd_seq_t* seq) : seq_(seq) {}
    snd_seq_t* seq_;
    std::mutex mutex_;
};
#else
class AlsaSeq {};
#endif

// Whether the ALSA sequencer can be used now, asked without RtMidi (whose ALSA constructor
// prints and throws when it cannot).
std::unique_ptr<AlsaSeq> ProbeAlsa() {
#if defined(__linux__)
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) return nullptr;
#endif
#ifdef SONVEDRA_HAVE_ALSA
    snd_lib_error_set_handler(&SilentAlsa);
    return AlsaSeq::Open();
#else
    return std::make_unique<AlsaSeq>();
#endif
}

// Whether the port behind a key is still there; asked by the ports of an API that can tell.
using PresenceCheck = std::function<bool()>;

class IndexedInput : public BackendInput {
public:
    IndexedInput(std::unique_ptr<RtInput> in, PresenceCheck present)
        : in_(std::move(in)), present_(std::move(present)) {}
    bool Gone() override { return present_ && !present_(); }

private:
    std::unique_ptr<RtInput> in_;
    PresenceCheck present_;
};

class IndexedOutput : public BackendOutput {
public:
    IndexedOutput(std::unique_ptr<RtOutput> out, std::size_t piece, bool cable,
                  PresenceCheck present)
        : out_(std::move(out)), piece_(piece), present_(std::move(present)) {
        if (cable) pacer_.emplace();
    }

    // Sending to a port that has gone reaches nobody: said as an error, not lost in silence.
    MMRESULT Send(const uint8_t* data, std::size_t count) override {
        if (data == nullptr || count == 0 || count > rtm::kMaxBlock) return MMSYSERR_INVALPARAM;
        if (Gone()) return MMSYSERR_NODRIVER;
        {
            std::lock_guard lock(mutex_);
            active_ = true;
            cancel_ = false;
        }
        MMRESULT result = MMSYSERR_NOERROR;
        for (std::size_t offset = 0; offset < count;) {
            const std::size_t n = piece_ == 0 ? count : std::min(piece_, count - offset);
            if (pacer_) {
                // A cancel ends the pacing wait at once.
                std::unique_lock lock(mutex_);
                cancelled_.wait_until(lock, pacer_->Reserve(n, Clock::now()),
                                      [this] { return cancel_; });
            }
            if (Cancelled()) break;
            result = out_->Send(data + offset, n);
            if (result != MMSYSERR_NOERROR) break;
            offset += n;
        }
        std::lock_guard lock(mutex_);
        active_ = false;
        return result;
    }

    void CancelSend() noexcept override {
        {
            std::lock_guard lock(mutex_);
            if (!active_) return;
            cancel_ = true;
        }
        cancelled_.notify_all();
    }

    bool Gone() override {
        if (!gone_ && present_ && !present_()) gone_ = true;
        return gone_;
    }

private:
    bool Cancelled() {
        std::lock_guard lock(mutex_);
        return cancel_;
    }

    std::unique_ptr<RtOutput> out_;
    std::size_t piece_; // 0: the API takes whole messages only
    std::optional<rtm::WirePacer> pacer_;
    PresenceCheck present_;
    std::atomic<bool> gone_{false};
    std::mutex mutex_;
    std::condition_variable cancelled_;
    bool active_ = false;
    bool cancel_ = false;
};

// An API whose ports RtMidi opens by number (ALSA, CoreMIDI, WinMM). A port's key is its name
// as RtMidi gives it (on ALSA with the sequencer address, so unique) and, where names may
// repeat, which of the equal names it is; at open time the list is read again and the port
// looked for by that key, so a port that has gone is never mistaken for another.
class IndexedBackend : public MidiBackend {
public:
    IndexedBackend(Api api, std::string apiName, std::unique_ptr<AlsaSeq> alsa)
        : api_(api), apiName_(std::move(apiName)), alsa_(std::move(alsa)) {}

    bool Init() {
        MMRESULT r = MMSYSERR_NOERROR;
        inLister_ = RtInput::Create(api_, nullSink_, &r);
        outLister_ = RtOutput::Create(api_, &r);
        return inLister_ && outLister_;
    }

    std::string ApiName() const override { return apiName_; }

    std::vector<BackendPort> Inputs() override {
        std::lock_guard lock(mutex_);
        return List(RawNames(*inLister_));
    }

    std::vector<BackendPort> Outputs() override {
        std::lock_guard lock(mutex_);
        return List(RawNames(*outLister_));
    }

    MMRESULT OpenInput(const std::string& key, MidiInputSink& sink,
                       std::unique_ptr<BackendInput>& out) override {
        MMRESULT r = MMSYSERR_NOERROR;
        auto in = RtInput::Create(api_, sink, &r);
        if (!in) return r;
        const auto index = Find(*in, key);
        if (!index) return MMSYSERR_BADDEVICEID;
        r = in->Open(*index, OwnPortName("MIDI In"));
        if (r != MMSYSERR_NOERROR) return Find(*in, key) ? r : MMSYSERR_BADDEVICEID;
        // Our own new port does not enter this list, so the number still names the port.
        if (Find(*in, key) != index) return MMSYSERR_BADDEVICEID;
        out = std::make_unique<IndexedInput>(std::move(in), Presence(key));
        return MMSYSERR_NOERROR;
    }

    MMRESULT OpenOutput(const std::string& key, std::unique_ptr<BackendOutput>& out) override {
        MMRESULT r = MMSYSERR_NOERROR;
        auto rt = RtOutput::Create(api_, &r);
        if (!rt) return r;
        const auto index = Find(*rt, key);
        if (!index) return MMSYSERR_BADDEVICEID;
        r = rt->Open(*index, OwnPortName("MIDI Out"));
        if (r != MMSYSERR_NOERROR) return Find(*rt, key) ? r : MMSYSERR_BADDEVICEID;
        if (Find(*rt, key) != index) return MMSYSERR_BADDEVICEID;
        bool cable = false;
#ifdef SONVEDRA_HAVE_ALSA
        int client = 0, port = 0;
        if (api_ == Api::Alsa && alsa_ && rtm::ParseAlsaAddress(RawOf(key), &client, &port))
            cable = alsa_->IsHardwarePort(client, port);
#endif
        out = std::make_unique<IndexedOutput>(std::move(rt), api_ == Api::Alsa ? kAlsaPiece : 0,
                                              cable, Presence(key));
        return MMSYSERR_NOERROR;
    }

private:
    // On ALSA the sequencer tells whether the port is still there; RtMidi's other APIs give no
    // such sign (their ports are then never reported gone).
    PresenceCheck Presence(const std::string& key) {
#ifdef SONVEDRA_HAVE_ALSA
        int client = 0, port = 0;
        if (api_ == Api::Alsa && alsa_ && rtm::ParseAlsaAddress(RawOf(key), &client, &port)) {
            AlsaSeq* seq = alsa_.get();
            const std::string name = rtm::StripAlsaAddress(RawOf(key));
            return [seq, client, port, name] { return seq->PortExists(client, port, name); };
        }
#endif
        (void)key;
        return nullptr;
    }

    // Key: the raw name, then (for APIs whose names may repeat) "\n" and which of the equal
    // names this is, from 0.
    bool NumberedKeys() const { return api_ != Api::Alsa; }

    static std::string RawOf(const std::string& key) { return key.substr(0, key.find('\n')); }

    template <typename Port> std::vector<std::string> RawNames(Port& port) {
        std::vector<std::string> names;
        const unsigned count = port.Count();
        for (unsigned i = 0; i < count; ++i)
            names.push_back(port.Name(i));
        return names;
    }

    std::string KeyAt(const std::vector<std::string>& raw, std::size_t i) const {
        if (!NumberedKeys()) return raw[i];
        const auto repeats = std::count(raw.begin(), raw.begin() + static_cast<long>(i), raw[i]);
        return raw[i] + "\n" + std::to_string(repeats);
    }

    bool IsOwn(const std::string& raw) {
#ifdef SONVEDRA_HAVE_ALSA
        int client = 0, port = 0;
        if (api_ == Api::Alsa && alsa_ && rtm::ParseAlsaAddress(raw, &client, &port))
            return alsa_->IsOwnClient(client);
#endif
        if (api_ == Api::Alsa) return raw.rfind(std::string(rtm::kClientName) + ":", 0) == 0;
        return false; // CoreMIDI and WinMM do not list a program's own connections
    }

    std::vector<BackendPort> List(const std::vector<std::string>& raw) {
        std::vector<BackendPort> ports;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i].empty() || IsOwn(raw[i])) continue;
            const std::string name = api_ == Api::Alsa ? rtm::StripAlsaAddress(raw[i]) : raw[i];
            ports.push_back({name, KeyAt(raw, i)});
        }
        rtm::MakeNamesUnique(ports);
        return ports;
    }

    template <typename Port> std::optional<unsigned> Find(Port& port, const std::string& key) {
        const auto raw = RawNames(port);
        for (std::size_t i = 0; i < raw.size(); ++i)
            if (!raw[i].empty() && KeyAt(raw, i) == key && !IsOwn(raw[i]))
                return static_cast<unsigned>(i);
        return std::nullopt;
    }

    Api api_;
    std::string apiName_;
    std::unique_ptr<AlsaSeq> alsa_;
    NullSink nullSink_;
    std::mutex mutex_;
    std::unique_ptr<RtInput> inLister_;
    std::unique_ptr<RtOutput> outLister_;
};

std::unique_ptr<MidiBackend> MakeIndexed(Api api, const char* name,
                                         std::unique_ptr<AlsaSeq> alsa = nullptr) {
    auto backend = std::make_unique<IndexedBackend>(api, name, std::move(alsa));
    if (!backend->Init()) return nullptr;
    return backend;
}

} // namespace

std::vector<std::unique_ptr<MidiBackend>> CreateRtMidiBackends() {
    std::vector<std::unique_ptr<MidiBackend>> backends;
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (RtMidi::Api api : apis) {
        std::unique_ptr<MidiBackend> backend;
        switch (api) {
        case RtMidi::LINUX_ALSA:
            if (auto alsa = ProbeAlsa()) backend = MakeIndexed(Api::Alsa, "ALSA", std::move(alsa));
            break;
        case RtMidi::MACOSX_CORE: backend = MakeIndexed(Api::CoreMidi, "CoreMIDI"); break;
        case RtMidi::WINDOWS_MM: backend = MakeIndexed(Api::WinMM, "Windows MM"); break;
        default: break; // JACK has a backend of its own; the dummy and web APIs move no MIDI
        }
        if (backend) backends.push_back(std::move(backend));
    }
    return backends;
}

} // namespace sonvedra::platform
