/*
 * Sorts incoming events into two uses: system-exclusive messages go to a store that a menu command
 * writes to a file, and timing clocks drive a tempo meter and label for their input. Each clock
 * restarts that input's single-shot timer, whose expiry blanks the label once the clock has
 * stopped. ConnectBeyondHandlers has to run before the SysEx command, which reads the store
 * through extras_.
 */
#include "ui/MonitorExtras.h"

#include <QFileInfo>
#include <QLabel>

#include "app/SaveFile.h"
#include "midi/MidiType.h"
#include "ui/HandlerGuard.h"
#include "ui/UserChoices.h"
#include "ui/frmMain.h"

namespace sonvedra {

namespace {

// A suffix the user typed is kept, whatever it is: "dump" becomes "dump.syx", but "dump.bin" and
// "take.2" stay as they are.
QString WithSuffix(const QString& path, const QString& suffix) {
    return QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + suffix : path;
}

} // namespace

void TfmMain::ConnectBeyondHandlers() {
    extras_ = new TMonitorExtras(*ui_.lblMidiIn1Tempo, *ui_.lblMidiIn2Tempo, this);
    connect(ui_.ActFileSaveSysex, &QAction::triggered, this, [this] { ActFileSaveSysexExecute(); });
    connect(ui_.ActFileSaveLog, &QAction::triggered, this, [this] { ActFileSaveLogExecute(); });
}

TMonitorExtras::TMonitorExtras(QLabel& tempo1, QLabel& tempo2, QObject* parent)
    : QObject(parent), FTempoLabels{&tempo1, &tempo2} {
    for (int input = 1; input <= 2; ++input) {
        QTimer& timer = FTempoClear[std::size_t(input - 1)];
        timer.setSingleShot(true);
        timer.setInterval(TempoClearMs);
        connect(&timer, &QTimer::timeout, this, [this, input] { ClearTempo(input); });
        TempoLabel(input).clear();
        // The label's own tool tip is remembered here, before the first clock can extend it, so
        // that it can be restored later.
        FTempoHint[std::size_t(input - 1)] = TempoLabel(input).toolTip();
    }
}

// Anything but 1 selects the second label, whereas the other arrays are indexed by input - 1
// directly; callers must therefore pass 1 or 2.
QLabel& TMonitorExtras::TempoLabel(int input) const {
    return *FTempoLabels[std::size_t(input == 1 ? 0 : 1)];
}

// ---- Received events ----------------------------------------------------------------------

void TMonitorExtras::EventTaken(int input, const TMyMidiEvent& event) noexcept {
    Guarded([&] {
        if (event.IsSysex())
            FSysex.Add(event.Sysex, event.SysexLength);
        else if (event.MidiMessage == MIDI_TIMINGCLOCK)
            ClockTick(input, event);
    });
}

// Only the stored messages go; the tempo meters and their labels carry on.
void TMonitorExtras::LogCleared() noexcept {
    Guarded([this] { FSysex.Clear(); });
}

void TMonitorExtras::ClockTick(int input, const TMyMidiEvent& event) {
    // The event's own time stamp: taken by the input as the byte arrived, not when the
    // window got round to it.
    // Its arrival in microseconds where the service tells it (JACK: its frame), else its
    // millisecond stamp.
    TClockTempoMeter& meter = FMeters[std::size_t(input - 1)];
    // Going through uint32_t keeps a stamp beyond 2^31 - 1 from turning negative, and widening
    // before the multiplication prevents a 32-bit overflow: 5,000,000 ms is 5,000,000,000 us.
    meter.Tick(event.ArrivalUs != 0 ? event.ArrivalUs : int64_t(uint32_t(event.Time)) * 1000);
    const QString jitter = meter.JitterText();
    TempoLabel(input).setText(jitter.isEmpty() ? meter.Text()
                                               : meter.Text() + QLatin1Char(' ') + jitter);
    // The tip is rebuilt from the remembered hint on each clock; appending to the current tip
    // would make it grow without end.
    const QString& hint = FTempoHint[std::size_t(input - 1)];
    const QString most = meter.JitterHint();
    TempoLabel(input).setToolTip(most.isEmpty() ? hint : hint + QLatin1Char('\n') + most);
    // Starting a running timer restarts it, so it fires only after TempoClearMs without a clock.
    FTempoClear[std::size_t(input - 1)].start();
}

void TMonitorExtras::ClearTempo(int input) noexcept {
    Guarded([&] {
        FMeters[std::size_t(input - 1)].Clear();
        TempoLabel(input).clear();
        TempoLabel(input).setToolTip(FTempoHint[std::size_t(input - 1)]);
    });
}

// ---- Menu commands ------------------------------------------------------------------------

void TfmMain::ActFileSaveSysexExecute() noexcept {
    Guarded([this] {
        const QString title = QStringLiteral("Enregistrer les SysEx reçus");
        QString caption = title;
        const TSysexStore& received = extras_->SysexStore();
        // The caption warns of dropped messages before a file is chosen; an error box still uses
        // the plain title.
        if (received.DroppedCount() > 0)
            caption +=
                QStringLiteral(" (les %1 plus anciens, au-delà de 16 Mio, ne sont plus gardés)")
                    .arg(received.DroppedCount());
        const QString chosen = ChooseFile()(this, TFileChoice::Save, caption, SyxFileFilter);
        if (chosen.isEmpty()) return;
        QString error;
        if (!WriteSyxFile(WithSuffix(chosen, QStringLiteral("syx")), received.MessageList(),
                          &error))
            ShowError()(this, title, error);
    });
}

void TfmMain::ActFileSaveLogExecute() noexcept {
    Guarded([this] {
        const QString title = QStringLiteral("Enregistrer le journal");
        const QString chosen = ChooseFile()(this, TFileChoice::Save, title, TextFileFilter);
        if (chosen.isEmpty()) return;
        // Flushing and reading come after the dialog has closed, so lines flushed to MemoLog by
        // then are saved too.
        FlushLog();
        const QString text = ui_.MemoLog->toPlainText();
        // Splitting an empty text would give one empty line; an empty log is saved as no lines at
        // all.
        const QStringList lines = text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
        QString error;
        if (!SaveTextLines(WithSuffix(chosen, QStringLiteral("txt")), lines, &error))
            ShowError()(this, title, error);
    });
}

} // namespace sonvedra
