#pragma once
// The main window over a scriptable service, its settings file in a folder of its own, with
// the other windows as the program makes them; its form (ui); found controls by name; mouse
// clicks on log lines; bounded waits.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FormAccess.h"
#include "app/AppState.h"
#include "app/uComm.h"
#include "app/uUserPrefs.h"
#include "midi/MidiIn.h"
#include "midi/MidiOut.h"
#include "midi/platform/DeviceService.h"
#include "midi/platform/loopback/LoopbackBackend.h"
#include "support/ScriptService.h"
#include "support/TestFiles.h"
#include "ui/AppWindows.h"
#include "ui/GradientLabel.h"
#include "ui/LedIndicator.h"
#include "ui/LogMemo.h"
#include "ui/frmMain.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace sonvedra::testing {

using Bytes = std::vector<uint8_t>;

// Handles events until `done` holds; false when it has not after `limitMs`.
inline bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class MainWindowFixture : public ::testing::Test {
protected:
    // A run with these devices and, when given, this settings file.
    void Start(std::vector<std::string> inputs, std::vector<std::string> outputs,
               const QByteArray& ini = {}) {
        auto service = std::make_unique<ScriptService>(std::move(inputs), std::move(outputs));
        script = service.get();
        StartWithService(std::move(service), ini);
    }
    // The real device service with the loopback device alone: a cable from the output to the
    // inputs, through every layer.
    void StartOnLoopback() {
        std::vector<std::unique_ptr<platform::MidiBackend>> backends;
        backends.push_back(platform::CreateLoopbackBackend());
        StartWithService(std::make_unique<platform::DeviceService>(std::move(backends)));
    }
    void StartWithService(std::unique_ptr<platform::MidiService> service,
                          const QByteArray& ini = {}) {
        scoped = std::make_unique<ScopedService>(std::move(service));
        ResetAppState();
        UserPrefs = TUserPrefs{};
        ASSERT_TRUE(folder.isValid());
        if (!ini.isEmpty()) WriteAll(IniPath(), ini);
        CreatePorts();
        window = std::make_unique<TfmMain>(folder.filePath(QStringLiteral("sonvedra")));
        ui = &Form(*window);
        if (!window->Closed()) windows = std::make_unique<TAppWindows>(*window);
        // The start-up's own activity should not count in what a test looks at.
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        if (window) {
            window->close();
            windows.reset();
            window.reset();
        }
        FreePorts();
        scoped.reset();
        ResetAppState();
        UserPrefs = TUserPrefs{};
    }

    QString IniPath() const { return folder.filePath(QStringLiteral("sonvedra.ini")); }

    template <class T = QWidget> T* Find(const char* name) const {
        T* w = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QStringList Lines() const {
        const QString text = ui->MemoLog->toPlainText();
        return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
    }
    QString LastLine() const {
        const QStringList lines = Lines();
        return lines.isEmpty() ? QString() : lines.back();
    }

    // Injects bytes on input device `device` and waits until input `counter` has grown by
    // `events` and the log shows their lines (it is written once per frame).
    bool Receive(uint32_t device, Bytes bytes, int events = 1) {
        int32_t& counter = device == 0 ? MidiIn1Count : MidiIn2Count;
        const int32_t target = counter + events;
        script->Inject(device, std::move(bytes));
        script->WaitInjected();
        return PumpUntil([&] { return counter >= target && !window->LogPending(); });
    }

    std::vector<Bytes> Sent() {
        script->WaitOutputIdle();
        return script->Sent(0);
    }

    void Click(QWidget* target) { MouseClicks(target, false); }
    // Press, release, double-click, release: what the mouse sends for a double-click.
    void DoubleClick(QWidget* target) { MouseClicks(target, true); }
    void MouseClicks(QWidget* target, bool dbl) {
        ASSERT_NE(target, nullptr);
        const QPoint pos = target->rect().center();
        std::vector<QEvent::Type> types{QEvent::MouseButtonPress, QEvent::MouseButtonRelease};
        if (dbl)
            types.insert(types.end(), {QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease});
        for (QEvent::Type type : types) {
            QMouseEvent e(type, pos, target->mapToGlobal(pos), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(target, &e);
        }
    }

    // A click, or a double-click, on line `line` of the log, as the mouse makes them. The
    // line must be in view; the caret is first put on another line.
    void ClickLine(int line, bool dbl) {
        QPlainTextEdit* memo = ui->MemoLog;
        QTextCursor target(memo->document()->findBlockByNumber(line));
        target.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 2);
        QTextCursor elsewhere(memo->document());
        elsewhere.movePosition(line == 0 ? QTextCursor::End : QTextCursor::Start);
        memo->setTextCursor(elsewhere);
        const QPoint pos = memo->cursorRect(target).center();
        ASSERT_TRUE(memo->viewport()->rect().contains(pos)) << "line " << line << " not in view";
        QWidget* viewport = memo->viewport();
        auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
            QMouseEvent e(type, pos, viewport->mapToGlobal(pos), Qt::LeftButton, buttons,
                          Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &e);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        if (dbl) {
            send(QEvent::MouseButtonDblClick, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, Qt::NoButton);
        }
    }

    QString Panel(int n) const { return (n == 0 ? ui->sbMainPanel0 : ui->sbMainPanel1)->text(); }

    QTemporaryDir folder;
    ScriptService* script = nullptr;
    std::unique_ptr<ScopedService> scoped;
    std::unique_ptr<TfmMain> window;
    Ui::TfmMain* ui = nullptr; // the main window's form
    std::unique_ptr<TAppWindows> windows;
};

} // namespace sonvedra::testing
