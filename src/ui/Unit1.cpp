#include "Unit1.h"

#include "ArtPixels.h"
#include "CardImages.h"
#include "CellName.h"
#include "Fonts.h"
#include "JpegDecoder.h"
#include "PositionArguments.h"
#include "StartupTrace.h"
#include "WindowTimer.h"
#include "Widgets.h"
#include "WindowColours.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QUrl>

#include <utility>

// Off by default; QT_LOGGING_RULES="duplora.protocol.info=true" copies each
// protocol line to stderr, so that a game can be followed from outside.
Q_LOGGING_CATEGORY(lcProtocol, "duplora.protocol", QtWarningMsg)

namespace {

const QRect BoardBox(0, 32, 926, 618);

QImage jpegResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw JpegError(("missing picture " + path).toStdString());
    return decodeJpeg(file.readAll());
}

void fillWith(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A protocol entry as the memo takes it in. The memo keeps about 450 bytes for
// each paragraph, and it lays out a changed paragraph whole: a score server's
// answer of 64 KiB of line feeds, one line per byte, would cost 30 MiB as a
// paragraph per line and 100 ms as one paragraph. So the lines go in as
// paragraphs of up to 64 lines, joined inside by line separators (U+2028),
// which show, select and copy as line breaks; only the paragraphs on the
// screen are laid out.
QString inParagraphs(QString lines)
{
    constexpr int LinesPerParagraph = 64;
    int count = 0;
    for (QChar &c : lines) {
        if (c == u'\n' && ++count % LinesPerParagraph != 0)
            c = QChar::LineSeparator;
    }
    return lines;
}

QIcon programIcon()
{
    // The sizes a window's icon is shown at: title bar, task bar, window
    // switcher; launchers take larger ones from the installed icon theme.
    QIcon icon;
    for (int size : ArtPixels::IconSizes)
        icon.addPixmap(QPixmap::fromImage(ArtPixels::icon(size)));
    return icon;
}

} // namespace

TForm1::TForm1(const QString &webSiteAddress, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , rules_(std::make_unique<GameRules>(*this))
    , webSiteAddress_(webSiteAddress)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zendavo Duplora"));
    setWindowIcon(programIcon());
    setFixedSize(ClientSize);
    fillWith(this, WindowColour);
    setFont(uiFont());

    // Creation order is stacking order: backgrounds, header, cells, protocol.
    BackImage = new PictureBox(QStringLiteral("BackImage"), BoardBox, this);
    BackImage->setPictureLoader([] { return jpegResource(QStringLiteral(":/assets/background.jpg")); });
    Backimage2 = new PictureBox(QStringLiteral("Backimage2"), BoardBox, this);
    Backimage2->setPictureLoader([] { return jpegResource(QStringLiteral(":/assets/end.jpg")); });
    Backimage2->hide();
    createHeader(webSiteAddress);
    createBoard();
    createProtocolPanel();

    // Image54 is painted last in a frame, and it has a bitmap once SetUpGame
    // has drawn the card backs: its first such paint is the first whole board.
    const CellImage *lastCell = images_.back();
    StartupTrace::reportFirstFrame(images_.back(), [lastCell] { return !lastCell->bitmap().isNull(); });

    timers_ = {new WindowTimer(intervalOf(GameTimer::Timer1), [this] { Timer1Timer(); }, this),
               new WindowTimer(intervalOf(GameTimer::Timer2), [this] { Timer2Timer(); }, this),
               new WindowTimer(intervalOf(GameTimer::Timer3), [this] { Timer3Timer(); }, this)};

    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

TForm1::~TForm1() = default;

void TForm1::createHeader(const QString &webSiteAddress)
{
    PanelMenu0 = new QFrame(this);
    PanelMenu0->setObjectName(QStringLiteral("PanelMenu0"));
    PanelMenu0->setGeometry(0, 0, 929, 25);
    PanelMenu0->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PanelMenu0->setLineWidth(1);
    QPalette bevel = PanelMenu0->palette();
    bevel.setColor(QPalette::Window, WindowColour);
    bevel.setColor(QPalette::Light, Qt::white);
    bevel.setColor(QPalette::Dark, QColor(160, 160, 160));
    PanelMenu0->setPalette(bevel);
    PanelMenu0->setAutoFillBackground(true);

    const auto label = [this](const char *name, int left, const QString &text, bool bold) {
        auto *l = new TextLabel(QLatin1String(name), text, uiFont(11, bold), PanelMenu0);
        l->move(left, 8);
        return l;
    };
    Label1 = label("Label1", 8, QStringLiteral("Neues Spiel"), true);
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->setClickHandler([this] { Label1Click(); });
    Label4 = label("Label4", 392, QStringLiteral("Zeit: 00:00"), false);
    Label3 = label("Label3", 448, QStringLiteral("Versuche: 0"), false);
    Label7 = label("Label7", 824, webSiteAddress, false);
    Label7->setCursor(Qt::PointingHandCursor);
    Label7->setClickHandler([this] { Label7Click(); });
}

QRect TForm1::panelGeometry(int position)
{
    const int row = (position - 1) / 9;
    const int column = (position - 1) % 9;
    return {103 * column, 32 + 103 * row, 103, 103};
}

void TForm1::createBoard()
{
    for (int p = 1; p <= GameRules::CellCount; ++p) {
        auto *panel = new QWidget(this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(p));
        panel->setGeometry(panelGeometry(p));
        fillWith(panel, CellFrameColour);

        auto *image = new CellImage(QStringLiteral("Image%1").arg(p), panel);
        image->setGeometry(1, 1, CardImages::PictureSize, CardImages::PictureSize);
        image->setCursor(Qt::PointingHandCursor);
        image->setClickHandler([this, image] { Image42Click(image); });

        panels_[static_cast<std::size_t>(p - 1)] = panel;
        images_[static_cast<std::size_t>(p - 1)] = image;
    }
}

void TForm1::createProtocolPanel()
{
    PanelLog = new QWidget(this);
    PanelLog->setObjectName(QStringLiteral("PanelLog"));
    PanelLog->setGeometry(0, 24, 929, 625);
    fillWith(PanelLog, CellFrameColour);
    PanelLog->hide();

    auto *logo = new PictureBox(QStringLiteral("Image55"), QRect(792, 0, 133, 61), PanelLog);
    logo->setPictureLoader([] { return jpegResource(QStringLiteral(":/assets/logo.jpg")); });

    const auto whiteLabel = [this](const char *name, int top, const QString &text) {
        auto *l = new TextLabel(QLatin1String(name), text, uiFont(), PanelLog);
        l->setTextColor(Qt::white);
        l->move(8, top);
    };
    whiteLabel("Label5", 8, QStringLiteral("ZD Duplora Version 1.0"));
    whiteLabel("Label6", 24, QStringLiteral("Kartenbilder: Noto Color Emoji (Apache-2.0), Schrift: DejaVu"));

    Memo1 = new QPlainTextEdit(PanelLog);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 96, 929, 545);
    Memo1->setReadOnly(true);
    Memo1->setUndoRedoEnabled(false); // read-only: an undo history would only grow
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Memo1->setFont(monoFont());
    QPalette palette = Memo1->palette();
    palette.setColor(QPalette::Base, WindowColour);
    palette.setColor(QPalette::Text, Qt::black);
    Memo1->setPalette(palette);
    Memo1->setPlainText(QStringLiteral("Protokoll (STRG + P)\n^^^^^^^^^"));
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!activated_) {
        activated_ = true;
        FormActivate();
    }
}

void TForm1::FormActivate()
{
    applyPositionArguments();
    rules_->SetUpGame();
}

void TForm1::applyPositionArguments()
{
    // Fewer than two arguments leave the window where it was shown; a third and
    // further ones are ignored. Values are applied as they are, off-screen too.
    const QStringList &arguments = positionArguments_;
    if (arguments.size() < 3)
        return;
    for (int i : {1, 2}) {
        const auto value = parsePositionArgument(arguments[i].toStdString());
        if (!value) {
            qWarning("duplora: command-line argument %d is not a whole number of 32 bits; it is ignored", i);
            continue;
        }
        move(i == 1 ? QPoint(*value, pos().y()) : QPoint(pos().x(), *value));
    }
}

void TForm1::Image42Click(QObject *sender)
{
    const auto position = positionFromImageName(sender->objectName().toStdString());
    if (!position || *position < 1 || *position > GameRules::CellCount)
        return;
    rules_->Image42Click(*position);
}

void TForm1::Timer1Timer()
{
    rules_->Timer1Timer();
}

void TForm1::Timer2Timer()
{
    rules_->Timer2Timer();
}

void TForm1::Timer3Timer()
{
    rules_->Timer3Timer();
}

void TForm1::Label1Click()
{
    // A new game is a new process at the same place; this one ends.
    const QPoint frame = pos();
    QProcess::startDetached(QCoreApplication::applicationFilePath(),
                            {QString::number(frame.x()), QString::number(frame.y())});
    close();
}

void TForm1::Label7Click()
{
    QDesktopServices::openUrl(QUrl(QStringLiteral("http://") + webSiteAddress_));
}

void TForm1::previewKeyPress(const QKeyEvent &event)
{
    FormKeyDown(event.key(), event.modifiers());
}

void TForm1::FormKeyDown(int key, Qt::KeyboardModifiers shift)
{
    const auto modifiers = shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (modifiers == Qt::ControlModifier && key == Qt::Key_P)
        PanelLog->setVisible(!PanelLog->isVisible());
}

void TForm1::AddToProtocol(const QString &text)
{
    // Each line break of the text, CR LF or alone, starts a line of its own.
    QString line = QStringLiteral("> ") + text;
    line.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    qCInfo(lcProtocol).noquote() << line;
    Memo1->appendPlainText(inParagraphs(line));
    Memo1->moveCursor(QTextCursor::End);
    Memo1->ensureCursorVisible();
}

void TForm1::AddToProtocol(const std::string &text)
{
    AddToProtocol(QString::fromStdString(text));
}

void TForm1::ShowPicture(int position, int picture)
{
    CellImage *image = images_[static_cast<std::size_t>(position - 1)];
    if (picture == 0 && std::as_const(*image).bitmap().isNull()) {
        // Every cell's first drawing is the back over white. The cells share
        // that bitmap until each draws a face (QImage copies on write), which
        // spares 2 MiB and 54 drawings at start-up.
        if (backOnWhite_.isNull()) {
            backOnWhite_ = QImage(image->size(), QImage::Format_RGB32);
            backOnWhite_.fill(Qt::white);
            CardImages::builtIn().draw(backOnWhite_, 0);
        }
        image->setBitmap(backOnWhite_);
    } else {
        CardImages::builtIn().draw(image->bitmap(), picture);
    }
    image->repaint();
}

void TForm1::SetClickable(int position, bool clickable)
{
    images_[static_cast<std::size_t>(position - 1)]->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool TForm1::IsClickable(int position) const
{
    return images_[static_cast<std::size_t>(position - 1)]->cursor().shape() == Qt::PointingHandCursor;
}

void TForm1::HideCell(int position)
{
    panels_[static_cast<std::size_t>(position - 1)]->hide();
}

void TForm1::SetAttemptsText(const std::string &text)
{
    Label3->setText(QString::fromStdString(text));
}

void TForm1::SetTimeText(const std::string &text)
{
    Label4->setText(QString::fromStdString(text));
}

void TForm1::ShowEndPicture()
{
    Backimage2->show();
    BackImage->hide();
}

void TForm1::ShowScoreDialog()
{
    if (scoreDialog_)
        scoreDialog_->exec();
}

void TForm1::ProcessPendingEvents()
{
    QCoreApplication::processEvents();
}

WindowTimer &TForm1::timer(GameTimer which) const
{
    return *timers_[static_cast<std::size_t>(which)];
}

void TForm1::StartTimer(GameTimer which)
{
    timer(which).start();
}

void TForm1::StopTimer(GameTimer which)
{
    timer(which).stop();
}

bool TForm1::IsTimerRunning(GameTimer which) const
{
    return timer(which).isRunning();
}

int TForm1::ScreenWidth() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->size().width() : 0;
}

int TForm1::ScreenHeight() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->size().height() : 0;
}
