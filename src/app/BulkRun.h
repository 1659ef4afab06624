#pragma once
// The bulk sender's run: walks the MIDI channel, the second byte and the third byte over
// their ranges and sends one message, or one Note On/Note Off pair, per step, with the
// Stopped / Running / Paused states of its three buttons. No widgets: the window supplies
// the values and the effects through TBulkHost.
//
// The whole run takes place inside Start(), on the UI thread, which keeps handling its
// events at the start of every event and during every wait; Pause, Stop, a new preset or a
// close request run nested inside it and act on it through its running and paused states,
// AppClosing and the values the run reads.
#include <QString>
#include <cstdint>
#include <deque>

namespace sonvedra {

enum class TBulkEventType : int { ControlChange = 0, ProgramChange = 1, Note = 2 };

// One row of controls: a first value, a last value, and whether the row loops. A row that
// does not loop is fixed at its first value. The range is empty when it starts past its end.
struct TBulkRow {
    int Min = 0;
    int Max = 0;
    bool Loop = false;

    int Last() const noexcept { return Loop ? Max : Min; }
};

struct TBulkButtons {
    bool Start = true;
    bool Pause = false;
    bool Stop = false;

    bool operator==(const TBulkButtons&) const = default;
};

inline constexpr TBulkButtons BulkButtonsStopped{true, false, false};
inline constexpr TBulkButtons BulkButtonsRunning{false, true, true};
inline constexpr TBulkButtons BulkButtonsPaused{true, false, true};

inline const QString BulkStateStopped = QStringLiteral("Arrêté (Stop)");
inline const QString BulkStateStarted = QStringLiteral("Démarré (Start)");
inline const QString BulkStatePaused = QStringLiteral("En pause... (Pause)");
inline const QString BulkPassEndLine = QStringLiteral("Full loop ellapsed or aborted");

// Time between a Note On and its Note Off.
inline constexpr uint32_t BulkNoteOffDelayMs = 10;
// Longest sleep of a paused run, or of an endless run whose range is empty, without any
// event to wake it.
inline constexpr uint32_t BulkIdleLimitMs = 100;

// What a run reads and does. Values are asked for at the moment they are used, so a control
// changed during a run takes effect at its next reading: the channel row at the start of each
// pass, the second-byte row at each channel, the third-byte row at each second byte, the
// event type at each channel (status) and at each event (kind of message), the delay at each
// wait.
class TBulkHost {
public:
    virtual ~TBulkHost() = default;

    virtual TBulkRow ChannelRow() = 0; // channels 1..16
    virtual TBulkRow SecondByteRow() = 0;
    virtual TBulkRow ThirdByteRow() = 0;
    virtual TBulkEventType EventType() = 0;
    virtual uint32_t LoopDelayMs() = 0;
    virtual bool LoopInfinite() = 0;

    // The list of the messages sent by the run.
    virtual void AddLine(const QString& line) = 0;
    virtual void ShowButtons(TBulkButtons buttons) = 0;
    virtual void ShowState(const QString& text) = 0;

    // By default the application's own: SendMidiMessage on output 1 with its log line
    // (a refusal of the port is thrown) for the moment `dueUs` of NowUs's clock, WaitMs, and
    // the event loop.
    virtual void Transmit(const uint8_t* bytes, uint16_t count, int64_t dueUs);
    // Takes back the run's messages due after `afterUs` that have not left; returns the
    // moment up to which they leave (`afterUs`, or later for those the output had written).
    virtual int64_t Withdraw(int64_t afterUs);
    virtual void Wait(uint32_t ms);
    // The steady clock, in microseconds, that sets the events' due times.
    virtual int64_t NowUs();
    // How soon the first event of a grid may be due (FirstDueLead).
    virtual int64_t FirstLeadUs();
    // Handles the events waiting, once.
    virtual void ProcessEvents();
    // Sleeps until events have come and been handled (at most BulkIdleLimitMs).
    virtual void WaitForEvents();
};

class TBulkRun {
public:
    explicit TBulkRun(TBulkHost& host) : host_(host) {}

    // Starts a run and returns when it ends; while paused, resumes the paused run and
    // returns at once. A failed transmission is thrown after its line was written and
    // leaves the state as Running until Stop.
    void Start();
    void Pause();
    void Stop();

    // A run is going, paused or not (from Start until Stop, or until a pass ends it).
    bool Running() const noexcept { return running_; }
    // The going run holds at the start of its next event until Start resumes it.
    bool Paused() const noexcept { return paused_; }

private:
    // A message handed over ahead of its moment.
    struct TSent {
        int64_t DueUs = 0;
        uint8_t Bytes[3] = {};
        uint16_t Count = 0;
    };

    // One pass over the three ranges; returns how many events it began.
    int Pass(uint64_t run);
    // The start of an event: handles the waiting events and holds while paused; after a
    // pause, what it took back goes first, and the grid (`due`) moves by the pause. False when
    // the run must end.
    bool EventStart(uint64_t run, int64_t& due);
    // A pause or a stop: what has not left is taken back, except the Note Off of a Note On
    // that has, as when the click comes between the two. With `keep`, what was taken back is
    // sent again at the resume.
    void TakeBack(bool keep);
    // The end of a run: the buttons and the label as stopped.
    void Finish();
    // Waits until it is time to hand over the message due at `dueUs` (SendAhead before it).
    void WaitUntil(int64_t dueUs);
    // Sends the event of channel status `status` (which a Note rewrites), due at `due`, which
    // then moves on to the moment of the next event; false when the third-byte loop must end
    // there (a Program Change has no third byte).
    bool SendEvent(uint8_t& status, uint8_t second, uint8_t third, int64_t& due);
    void Send(const uint8_t* bytes, uint16_t count, int64_t dueUs);
    bool Going(uint64_t run) const;

    TBulkHost& host_;
    // Which run is current: a run started while another one was stopped but still inside
    // one of its waits takes over, and the older one then ends without a word.
    uint64_t current_ = 0;
    bool running_ = false;
    bool paused_ = false;
    std::deque<TSent> sent_;         // handed over, the latest that left first among them
    std::deque<TSent> takenBack_;    // by a pause, to be sent again at the resume
    bool openNoteTakenBack_ = false; // the Note On whose Note Off is yet to be handed over
    // When the next event is due, across passes too; 0: at once, a new grid.
    int64_t due_ = 0;
};

} // namespace sonvedra
