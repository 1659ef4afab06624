/*
 * Event filters that act just before a control handles an event: a list's devices are re-read
 * before it opens, the LED's tip is written before it shows. The filters return false throughout,
 * so the controls still process every event themselves. Each watch object is a child of a combo
 * box and is deleted with it.
 */
#include "PortWatch.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <optional>

#include "app/uComm.h"

namespace sonvedra {

namespace {

// Whether QComboBox opens its list on this event.
bool OpensPopup(const QComboBox* box, const QEvent* event) {
    if (!box->isEnabled()) return false;
    if (event->type() == QEvent::MouseButtonPress)
        return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    switch (key->key()) {
    case Qt::Key_F4: return key->modifiers() == Qt::NoModifier;
    // Without Alt these keys step through the entries and leave the list closed.
    case Qt::Key_Up:
    case Qt::Key_Down: return (key->modifiers() & Qt::AltModifier) != 0;
    // In an editable box a space is typed text.
    case Qt::Key_Space: return !box->isEditable();
    default: return false;
    }
}

// The devices present now into the list of `kind`, the chosen device staying chosen while
// it is there. Refreshing must never keep the list from opening.
void Refresh(const QComboBox* box, TPortKind kind) {
    try {
        // Left empty when nothing is selected, so that this is not taken for an entry whose data
        // is 0.
        std::optional<uint32_t> current;
        if (box->currentIndex() >= 0) current = box->currentData().toUInt();
        RefreshDeviceList(kind, current);
    } catch (...) {
    }
}

class TPortWatch : public QObject {
public:
    // in2, out and led may be null: they get no filter, and no watched object can equal them. The
    // parent in1 is checked by WatchPorts.
    TPortWatch(QComboBox* in1, QComboBox* in2, QComboBox* out, QWidget* led)
        : QObject(in1), in1_(in1), in2_(in2), out_(out), led_(led) {
        for (QObject* watched : {static_cast<QObject*>(in1), static_cast<QObject*>(in2),
                                 static_cast<QObject*>(out), static_cast<QObject*>(led)})
            if (watched) watched->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == led_ && event->type() == QEvent::ToolTip) {
            led_->setToolTip(TransportLossHint()); // the LED then shows it as usual
            return false;
        }
        auto* box = qobject_cast<QComboBox*>(watched);
        // The three comparisons come first, so the last branch below can only mean the output
        // list.
        if (box && (box == in1_ || box == in2_ || box == out_) && OpensPopup(box, event))
            Refresh(box, box == in1_   ? TPortKind::MidiIn1
                         : box == in2_ ? TPortKind::MidiIn2
                                       : TPortKind::MidiOut);
        return false;
    }

private:
    QComboBox* in1_;
    QComboBox* in2_;
    QComboBox* out_;
    QWidget* led_;
};

// The single-list counterpart of TPortWatch: whichever box it watches, it refreshes the output
// devices, with that box's own selection as the one to keep.
class TOutputListWatch : public QObject {
public:
    explicit TOutputListWatch(QComboBox* list) : QObject(list), list_(list) {
        list->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == list_ && OpensPopup(list_, event)) Refresh(list_, TPortKind::MidiOut);
        return false;
    }

private:
    QComboBox* list_;
};

} // namespace

// Without the first input list nothing is watched, not even the other controls, since that list
// owns the watch. A second call would add a second watch and refresh twice per opening.
void WatchPorts(QComboBox* cbMIDIIn1, QComboBox* cbMIDIIn2, QComboBox* cbMIDIOut,
                QWidget* LedMidiErr) {
    if (!cbMIDIIn1) return;
    new TPortWatch(cbMIDIIn1, cbMIDIIn2, cbMIDIOut, LedMidiErr); // owned by cbMIDIIn1
}

void WatchOutputList(QComboBox* list) {
    if (list) new TOutputListWatch(list); // owned by the list
}

} // namespace sonvedra
