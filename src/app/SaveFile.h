#pragma once
// Writing a whole file at once, and saving text lines (the monitor log) with it.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sonvedra {

// True when `path`, or the folder it would be written in, is marked read-only (no write
// permission bit set for anyone).
bool IsMarkedReadOnly(const QString& path);

// Writes `bytes` as the whole content of `path`: a new file is written beside it and renamed
// over it, so a failure leaves any previous file as it was and no partial file behind.
// Refuses a path that IsMarkedReadOnly, also for a user who could override the bits: they are
// the user's way of saying "leave this alone". On failure `reason` (when given) receives why,
// in the system's words.
bool SaveFileAtomically(const QString& path, const QByteArray& bytes, QString* reason = nullptr);

// The French sentence a window shows when saving `path` failed for `reason`.
QString SaveFailedText(const QString& path, const QString& reason);

// Saves `lines` to `path` as UTF-8 text without byte-order mark, each line followed by "\n"
// (an empty list gives an empty file), with SaveFileAtomically. On failure returns false and
// `errorText` (when given) receives a French sentence naming the path and the reason.
bool SaveTextLines(const QString& path, const QStringList& lines, QString* errorText = nullptr);

} // namespace sonvedra
