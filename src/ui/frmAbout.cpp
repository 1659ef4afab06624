#include "ui/frmAbout.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

#include "app/AppInfo.h"
#include "ui/UiResources.h"

namespace sonvedra {

namespace {

// Light text on the lighter end of the gradient needs a crisp dark shadow to stand out.
void AddShadow(QLabel* label) {
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(0);
    shadow->setColor(QColor(0, 0, 96));
    label->setGraphicsEffect(shadow);
}

} // namespace

QStringList TfmAbout::CreditLines() {
    return {
        QStringLiteral("- Merci à l'auteur des composants MIDI sur lesquels ce testeur a "
                       "été bâti."),
        QStringLiteral("- Merci à la communauté des développeurs pour ses réponses et ses "
                       "partages."),
        QStringLiteral("- Merci à vous, utilisateurs, pour vos essais et vos remarques."),
    };
}

// What the form cannot express: the window's buttons, the shadows, the bullets' height (one
// line of text), and the values read from the build.
TfmAbout::TfmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    InitUiResources(); // the bullets come from the library's resources
    ui_.setupUi(this);
    ui_.imgIcon->setPixmap(AppIcon().pixmap(32, 32));
    for (QLabel* bullet : {ui_.imgBullet1, ui_.imgBullet2, ui_.imgBullet3})
        bullet->setFixedSize(bullet->pixmap().width(), fontMetrics().height());
    ui_.lblVersionValue->setText(AppVersion());
    ui_.lblCopyrightValue->setText(AppCopyright());
    ui_.lblCommentsValue->setText(AppComments());
    for (QLabel* light :
         {ui_.lblVersionValue, ui_.lblCopyrightValue, ui_.lblCommentsValue, ui_.lblThanks})
        AddShadow(light);
    ui_.tkrCredits->SetText(CreditLines().join(QStringLiteral("      ")));
    connect(ui_.btnOK, &QPushButton::clicked, this, &QDialog::accept);
    ui_.tkrCredits->Start();
}

void TfmAbout::done(int result) {
    ui_.tkrCredits->Stop();
    QDialog::done(result);
}

void TfmAbout::closeEvent(QCloseEvent* event) {
    ui_.tkrCredits->Stop();
    QDialog::closeEvent(event);
}

void TfmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

void TfmAbout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient g(QPointF(0, 0), QPointF(width(), height()));
    g.setColorAt(0, QColor(0, 255, 255)); // aqua
    g.setColorAt(1, QColor(0, 0, 255));   // blue
    p.fillRect(rect(), g);
}

} // namespace sonvedra
