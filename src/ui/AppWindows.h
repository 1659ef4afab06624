#pragma once
// The secondary windows of a run: made here, opened from the main window's menu commands
// (its ...Asked signals), and gone with this object. The bulk sender window exists from the
// start, hidden until asked for, so that its list follows the main window's output choice;
// the latency, integrity and identity windows are made when first asked for and then kept; a .syx
// sender lives while it is open, the About box while it is shown. Every event the main window
// takes from an input reaches the latency, integrity and identity windows from here.
//
// A new window: its own files (frmX.ui, frmX.h, frmX.cpp), an action in frmMain.ui with a
// ...Asked signal of TfmMain, and its opening here.
#include <QObject>
#include <QPointer>
#include <memory>

namespace sonvedra {

class TMyMidiEvent;
class TfmIdentify;
class TfmIntegrity;
class TfmLatency;
class TfmMain;
class TfmSendBulk;
class TfmSyxSend;

class TAppWindows : public QObject {
    Q_OBJECT
public:
    // `main` must outlive this object. Makes the bulk sender window, hidden.
    explicit TAppWindows(TfmMain& main);
    ~TAppWindows() override;
    TAppWindows(const TAppWindows&) = delete;
    TAppWindows& operator=(const TAppWindows&) = delete;

    TfmSendBulk& SendBulkWindow() const { return *sendBulk_; }

private:
    void OpenLatencyWindow() noexcept;
    void OpenIntegrityWindow() noexcept;
    void OpenIdentifyWindow() noexcept;
    void OpenSendBulkWindow() noexcept;
    // Fichier > Envoyer un fichier SysEx...: asks for the file, reads it and opens its sender
    // (window-modal); a file that cannot be read is named in an error box instead.
    void SendSyxFile() noexcept;
    void ShowAboutBox() noexcept;
    void EventTaken(int input, const TMyMidiEvent& event) noexcept;

    TfmMain& main_;
    std::unique_ptr<TfmSendBulk> sendBulk_;
    // Children of the main window (they stay above it); deleted here.
    QPointer<TfmLatency> latency_;
    QPointer<TfmIntegrity> integrity_;
    QPointer<TfmIdentify> identify_;
    QPointer<TfmSyxSend> syxSend_;
};

} // namespace sonvedra
