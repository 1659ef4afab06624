#pragma once
// Small per-control state kept on the control itself (its "tag"): the input number of a
// device list, the pause state of a button, the tempo of a label, a toggle's state.
#include <QObject>
#include <QVariant>

namespace sonvedra {

inline int Tag(const QObject* control) { return control ? control->property("Tag").toInt() : 0; }
inline void SetTag(QObject* control, int value) {
    if (control) control->setProperty("Tag", value);
}

} // namespace sonvedra
