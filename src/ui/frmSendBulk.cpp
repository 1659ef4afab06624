#include "ui/frmSendBulk.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QScreen>
#include <QSignalBlocker>
#include <algorithm>
#include <array>
#include <utility>

#include "app/uUserPrefs.h"
#include "ui/ControlTag.h"
#include "ui/HandlerGuard.h"
#include "ui/PortWatch.h"
#include "ui/RepaintPacer.h"
#include "ui/frmMain.h"

namespace sonvedra {

TfmSendBulk::TfmSendBulk(TfmMain& main) : QWidget(nullptr), main_(main) {
    ui_.setupUi(this);
    // Tahoma where it exists, else a sans of about its width rather than a wider default.
    QFont tahoma = font();
    tahoma.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans")});
    setFont(tahoma);
    // A tool window with its system menu and a minimise button; closing it only hides it,
    // and it never keeps the program alive once the main window has closed.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, false);
    // A run writes a line per message; the window is drawn at screen pace, not at that one.
    new TRepaintPacer(this);
    if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());

    // One list of output devices for both windows: the main window's entries themselves,
    // read afresh whenever either list opens, so that a name means the same device in both.
    // The choice is kept by device, never by position.
    ui_.cbMIDIOut->setModel(main_.OutputDeviceModel());
    WatchOutputList(ui_.cbMIDIOut);
    ShowOutputDevice(main_.ChosenOutputDevice());
    connect(&main_, &TfmMain::OutputDeviceChosen, this,
            [this](const QVariant& device) { ShowOutputDevice(device); });
    UserPrefs.PresetIndex = 0;

    // Values set by the program (a preset being applied) run these handlers too, so that
    // each one is recorded back into the current preset.
    connect(ui_.grpPresets, &QButtonGroup::buttonClicked, this,
            [this](QAbstractButton* b) { btnPresetClick(b); });
    for (QCheckBox* box : {ui_.cbData0Loop, ui_.cbData1Loop, ui_.cbData2Loop, ui_.cbLoopInfinite})
        connect(box, &QCheckBox::toggled, this, [this, box] { cbDataLoopClick(box); });
    const std::array<QSpinBox*, 7> spins{ui_.edData0Min, ui_.edData0Max, ui_.edData1Min,
                                         ui_.edData1Max, ui_.edData2Min, ui_.edData2Max,
                                         ui_.edLoopDelay};
    for (QSpinBox* edit : spins)
        connect(edit, &QSpinBox::valueChanged, this, [this, edit] { edDataChange(edit); });
    for (QRadioButton* rb : {ui_.rbControlChange, ui_.rbProgramChange, ui_.rbNote})
        connect(rb, &QRadioButton::toggled, this, [this, rb](bool on) {
            if (on) rbEventTypeClick(rb);
        });
    connect(ui_.cbMIDIOut, &QComboBox::activated, this, [this] { cbMIDIOutChange(); });
    connect(ui_.btnSendBulkStart, &QPushButton::clicked, this, [this] { btnSendBulkStartClick(); });
    connect(ui_.btnSendBulkPause, &QPushButton::clicked, this, [this] { btnSendBulkPauseClick(); });
    connect(ui_.btnSendBulkStop, &QPushButton::clicked, this, [this] { btnSendBulkStopClick(); });
}

TfmSendBulk::~TfmSendBulk() = default;

TSendBulkPreset& TfmSendBulk::CurrentPreset() const {
    const int index = std::clamp(UserPrefs.PresetIndex, 0, SendBulkPresetCount - 1);
    return UserPrefs.SendBulkPresets[std::size_t(index)];
}

// ---- Output ------------------------------------------------------------------------------

void TfmSendBulk::ShowOutputDevice(const QVariant& device) noexcept {
    Guarded([&] {
        const QSignalBlocker quiet(ui_.cbMIDIOut);
        ui_.cbMIDIOut->setCurrentIndex(device.isValid() ? ui_.cbMIDIOut->findData(device) : -1);
    });
}

void TfmSendBulk::cbMIDIOutChange() noexcept {
    Guarded([this] {
        // Reopens the port and records the name, in the settings and the current preset.
        main_.ChooseOutputDevice(ui_.cbMIDIOut->currentData());
    });
}

// ---- Presets -------------------------------------------------------------------------------

void TfmSendBulk::btnPresetClick(QAbstractButton* button) noexcept {
    Guarded([&] {
        UserPrefs.PresetIndex = Tag(button);
        ApplyPreset(Tag(button));
    });
}

void TfmSendBulk::ApplyPreset(int preset) {
    if (preset < 0 || preset >= SendBulkPresetCount) return;
    if (run_.Running()) btnSendBulkStopClick();
    // A copy: the controls' handlers write into the current preset while it is applied.
    const TSendBulkPreset p = UserPrefs.SendBulkPresets[std::size_t(preset)];

    main_.ChooseOutputDeviceNamed(p.MidiOut1DevName); // also moves this window's list

    ui_.cbData0Loop->setChecked(p.Data0Loop);
    ui_.cbData1Loop->setChecked(p.Data1Loop);
    ui_.cbData2Loop->setChecked(p.Data2Loop);
    ui_.edData0Min->setValue(p.Data0Min);
    ui_.edData0Max->setValue(p.Data0Max);
    ui_.edData1Min->setValue(p.Data1Min);
    ui_.edData1Max->setValue(p.Data1Max);
    ui_.edData2Min->setValue(p.Data2Min);
    ui_.edData2Max->setValue(p.Data2Max);
    ui_.cbLoopInfinite->setChecked(p.LoopInfinite);
    ui_.edLoopDelay->setValue(p.LoopDelay);
    QRadioButton* const types[] = {ui_.rbControlChange, ui_.rbProgramChange, ui_.rbNote};
    if (p.EventTypeIndex >= 0 && p.EventTypeIndex < 3) types[p.EventTypeIndex]->setChecked(true);
}

// ---- Controls --------------------------------------------------------------------------------

void TfmSendBulk::UpdateRows() {
    // A Program Change has no third byte: that row is off whatever its loop box says.
    const bool third = !ui_.rbProgramChange->isChecked();
    struct Row {
        QCheckBox* loop;
        QWidget* max;
        QLabel* maxLabel;
        QLabel* minLabel;
        bool usable;
    };
    const Row rows[] = {
        {ui_.cbData0Loop, ui_.edData0Max, ui_.lblData0Max, ui_.lblData0Min, true},
        {ui_.cbData1Loop, ui_.edData1Max, ui_.lblData1Max, ui_.lblData1Min, true},
        {ui_.cbData2Loop, ui_.edData2Max, ui_.lblData2Max, ui_.lblData2Min, third},
    };
    for (const Row& r : rows) {
        const bool looping = r.loop->isChecked();
        r.max->setEnabled(looping && r.usable);
        r.maxLabel->setEnabled(looping && r.usable);
        r.minLabel->setText(looping ? QStringLiteral("Min") : QStringLiteral("Fixe"));
    }
    const std::array<QWidget*, 3> thirdRow{ui_.edData2Min, ui_.cbData2Loop, ui_.lblData2Min};
    for (QWidget* w : thirdRow)
        w->setEnabled(third);

    const bool note = ui_.rbNote->isChecked();
    ui_.cbData1Loop->setText(note ? QStringLiteral("Boucler sur hauteur de note (octet #2)")
                                  : QStringLiteral("Boucler sur numéro de commande (octet #2)"));
    ui_.cbData2Loop->setText(note ? QStringLiteral("Boucler sur vélocité (octet #3)")
                                  : QStringLiteral("Boucler sur numéro de valeur (octet #3)"));
}

void TfmSendBulk::cbDataLoopClick(QCheckBox* box) noexcept {
    Guarded([&] {
        UpdateRows();
        TSendBulkPreset& p = CurrentPreset();
        const std::pair<QCheckBox*, bool TSendBulkPreset::*> fields[] = {
            {ui_.cbData0Loop, &TSendBulkPreset::Data0Loop},
            {ui_.cbData1Loop, &TSendBulkPreset::Data1Loop},
            {ui_.cbData2Loop, &TSendBulkPreset::Data2Loop},
            {ui_.cbLoopInfinite, &TSendBulkPreset::LoopInfinite},
        };
        for (const auto& [control, field] : fields)
            if (control == box) p.*field = box->isChecked();
    });
}

void TfmSendBulk::edDataChange(QSpinBox* edit) noexcept {
    Guarded([&] {
        TSendBulkPreset& p = CurrentPreset();
        if (edit == ui_.edLoopDelay) {
            p.LoopDelay = edit->value();
            return;
        }
        const std::pair<QSpinBox*, uint8_t TSendBulkPreset::*> fields[] = {
            {ui_.edData0Min, &TSendBulkPreset::Data0Min},
            {ui_.edData0Max, &TSendBulkPreset::Data0Max},
            {ui_.edData1Min, &TSendBulkPreset::Data1Min},
            {ui_.edData1Max, &TSendBulkPreset::Data1Max},
            {ui_.edData2Min, &TSendBulkPreset::Data2Min},
            {ui_.edData2Max, &TSendBulkPreset::Data2Max},
        };
        for (const auto& [control, field] : fields)
            if (control == edit) p.*field = uint8_t(edit->value());
    });
}

void TfmSendBulk::rbEventTypeClick(QRadioButton* button) noexcept {
    Guarded([&] {
        UpdateRows();
        CurrentPreset().EventTypeIndex = Tag(button);
    });
}

} // namespace sonvedra
