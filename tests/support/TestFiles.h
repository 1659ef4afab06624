#pragma once
// Reading and writing whole files in tests.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace sonvedra::testing {

// The file's bytes, or "<unreadable>".
inline QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Replaces the file's content; a failure fails the calling test.
inline void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace sonvedra::testing
