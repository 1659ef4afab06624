#include "ui/frmAbout.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "app/AppInfo.h"
#include "ui/UiResources.h"

namespace sonvedra {

namespace {

const QColor Aqua(0, 255, 255);
const QColor Blue(0, 0, 255);
const QColor Maroon(128, 0, 0);
const QColor Yellow(255, 255, 0);
const QColor Silver(192, 192, 192);

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QColor& colour) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1StringView(name));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, colour);
    l->setPalette(pal);
    return l;
}

// Light text on the lighter end of the gradient needs a crisp dark shadow to stand out.
void AddShadow(QLabel* label) {
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(1, 1);
    shadow->setBlurRadius(0);
    shadow->setColor(QColor(0, 0, 96));
    label->setGraphicsEffect(shadow);
}

} // namespace

TCreditsTicker::TCreditsTicker(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Blue);
    pal.setColor(QPalette::WindowText, Aqua);
    setPalette(pal);
    FTimer.setInterval(StepMs);
    connect(&FTimer, &QTimer::timeout, this, &TCreditsTicker::Step);
}

void TCreditsTicker::SetText(const QString& text) {
    FText = text;
    FOffset = width(); // the text starts at the left edge, readable at once
    update();
}

void TCreditsTicker::Start() { FTimer.start(); }

void TCreditsTicker::Stop() { FTimer.stop(); }

void TCreditsTicker::Step() {
    // Once the text has left on the left, it comes in again from the right.
    const int travel = width() + fontMetrics().horizontalAdvance(FText);
    FOffset = FOffset + StepPixels >= travel ? 0 : FOffset + StepPixels;
    update();
}

void TCreditsTicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    const QRect r = rect();
    p.drawText(QRect(r.width() - FOffset, r.top(),
                     r.width() + fontMetrics().horizontalAdvance(FText), r.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, FText);
}

QStringList TfmAbout::CreditLines() {
    return {
        QStringLiteral("- Merci à l'auteur des composants MIDI sur lesquels ce testeur a "
                       "été bâti."),
        QStringLiteral("- Merci à la communauté des développeurs pour ses réponses et ses "
                       "partages."),
        QStringLiteral("- Merci à vous, utilisateurs, pour vos essais et vos remarques."),
    };
}

TfmAbout::TfmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      FTicker(new TCreditsTicker(this)) {
    setObjectName(QStringLiteral("fmAbout"));
    setWindowTitle(QStringLiteral("A propos..."));
    setFont(QFont(QStringLiteral("Arial"), 8));
    setFixedSize(305, 193);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("imgIcon"));
    icon->setGeometry(16, 16, 32, 32);
    icon->setScaledContents(true);
    icon->setPixmap(AppIcon().pixmap(32, 32));

    auto* title = new QLabel(this);
    title->setObjectName(QStringLiteral("lblTitle"));
    title->setTextFormat(Qt::RichText);
    title->setFont(QFont(QStringLiteral("Arial"), 18, QFont::Bold));
    title->setText(QStringLiteral("<span style=\"color:#ff0000\">Son</span>"
                                  "<span style=\"color:#000000\">vedra</span>"));
    title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    title->setGeometry(64, 10, 225, 32);

    auto* subtitle =
        MakeLabel(this, "lblSubtitle", QStringLiteral("Testeur MIDI rapide"), Qt::black);
    subtitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    subtitle->setGeometry(64, 42, 225, 14);

    // Bullet, maroon caption, yellow value; a long value wraps onto a second line.
    auto* rows = new QWidget(this);
    rows->setGeometry(16, 64, 273, 66);
    auto* grid = new QGridLayout(rows);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(5);
    grid->setVerticalSpacing(1);
    struct Row {
        const char* caption;
        const char* captionName;
        const char* valueName;
        QString value;
    };
    const Row table[] = {
        {"Version :", "lblVersion", "lblVersionValue", AppVersion()},
        {"Copyright :", "lblCopyright", "lblCopyrightValue", AppCopyright()},
        {"Commentaires :", "lblComments", "lblCommentsValue", AppComments()},
    };
    const QPixmap bulletPicture(QStringLiteral(":/icons/bullet.png"));
    int r = 0;
    for (const Row& row : table) {
        auto* bullet = new QLabel(rows);
        bullet->setObjectName(QStringLiteral("imgBullet%1").arg(r + 1));
        bullet->setPixmap(bulletPicture);
        bullet->setAlignment(Qt::AlignCenter);
        bullet->setFixedSize(bulletPicture.width(), fontMetrics().height());
        auto* caption = MakeLabel(rows, row.captionName, QString::fromUtf8(row.caption), Maroon);
        auto* value = MakeLabel(rows, row.valueName, row.value, Yellow);
        value->setWordWrap(true);
        AddShadow(value);
        grid->addWidget(bullet, r, 0, Qt::AlignTop);
        grid->addWidget(caption, r, 1, Qt::AlignTop);
        grid->addWidget(value, r, 2, Qt::AlignTop);
        ++r;
    }
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(r, 1);

    auto* separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("bvlSeparator"));
    separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    separator->setGeometry(16, 134, 273, 2);

    auto* thanks = MakeLabel(this, "lblThanks", QStringLiteral("Remerciements"), Silver);
    thanks->setGeometry(16, 140, 190, 14);
    AddShadow(thanks);

    FTicker->setObjectName(QStringLiteral("tkrCredits"));
    FTicker->setGeometry(16, 157, 190, 18);
    FTicker->SetText(CreditLines().join(QStringLiteral("      ")));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setGeometry(214, 153, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    FTicker->Start();
}

void TfmAbout::done(int result) {
    FTicker->Stop();
    QDialog::done(result);
}

void TfmAbout::closeEvent(QCloseEvent* event) {
    FTicker->Stop();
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
    g.setColorAt(0, Aqua);
    g.setColorAt(1, Blue);
    p.fillRect(rect(), g);
}

} // namespace sonvedra
