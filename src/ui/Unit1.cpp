#include "Unit1.h"

#include "Accessibility.h"
#include "ArtPixels.h"
#include "CardImages.h"
#include "CellName.h"
#include "Fonts.h"
#include "FramePlacement.h"
#include "JpegDecoder.h"
#include "PositionArguments.h"
#include "ProgramRules.h"
#include "ScoreSubmission.h"
#include "StartupTrace.h"
#include "WindowTimer.h"
#include "Widgets.h"
#include "WindowColours.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QApplication>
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

QRect qRect(const layout::Rect &r)
{
    return {r.left, r.top, r.width, r.height};
}

const QRect BoardBox = qRect(layout::main::Board);

// The picture drawn for the screen's device pixel ratio (path@2x.jpg on a
// screen of ratio 2), marked with its own ratio.
QImage jpegResource(const QString &path, qreal devicePixelRatio)
{
    const int scale = ArtPixels::sourceScale(devicePixelRatio);
    QFile file(ArtPixels::atScale(path, scale));
    if (!file.open(QIODevice::ReadOnly))
        throw JpegError(("missing picture " + file.fileName()).toStdString());
    QImage picture = decodeJpeg(file.readAll());
    picture.setDevicePixelRatio(scale);
    return picture;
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
    , focus_([this](int position) { return rules_->isOnBoard(position); })
    , webSiteAddress_(webSiteAddress)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(qText(layout::WindowTitle));
    setWindowIcon(programIcon());
    setFixedSize(ClientSize);
    fillWith(this, WindowColour);
    setFont(uiFont());
    Accessibility::install();
    KeyboardCues::watch(this);

    // Creation order is stacking order: backgrounds, header, cells, protocol.
    // It is also the order in which Tab goes round: "Neues Spiel", the
    // web-site link, the board, the protocol while it is shown.
    BackImage = new PictureBox(QStringLiteral("BackImage"), BoardBox, this);
    BackImage->setPictureLoader([](qreal ratio) { return jpegResource(QStringLiteral(":/assets/background.jpg"), ratio); });
    Backimage2 = new PictureBox(QStringLiteral("Backimage2"), BoardBox, this);
    Backimage2->setPictureLoader([](qreal ratio) { return jpegResource(QStringLiteral(":/assets/end.jpg"), ratio); });
    Backimage2->hide();
    createHeader(webSiteAddress);
    createBoard();
    // The protocol, hidden until Ctrl+P, is made behind the first frame (or
    // when it is first shown): its edit box and its monospaced font would
    // delay that frame. Made last, it is above the cells and last in the Tab
    // order all the same.
    behindFirstFrame([this] { protocolPanel(); });

    // Image54 is painted last in a frame, and it has a bitmap once SetUpGame
    // has drawn the card backs: its first such paint is the first whole board.
    const CellImage *lastCell = images_.back();
    StartupTrace::afterFirstFrame(
        images_.back(), [lastCell] { return !lastCell->bitmap().isNull(); }, [this] { runBehindFirstFrame(); });

    // The focus moved by other means than the keyboard's (a click into the
    // protocol): the keyboard is there now.
    focusFollower_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (const auto place = placeOf(now))
            focus_.moveTo(*place);
    });

    timers_ = {new WindowTimer(intervalOf(GameTimer::Timer1), [this] { Timer1Timer(); }, this),
               new WindowTimer(intervalOf(GameTimer::Timer2), [this] { Timer2Timer(); }, this),
               new WindowTimer(intervalOf(GameTimer::Timer3), [this] { Timer3Timer(); }, this)};
}

// The children go in QWidget's destructor, and the focus moves as they go:
// by then this is no TForm1 any more to follow it.
TForm1::~TForm1()
{
    disconnect(focusFollower_);
}

void TForm1::createHeader(const QString &webSiteAddress)
{
    PanelMenu0 = new QFrame(this);
    PanelMenu0->setObjectName(QStringLiteral("PanelMenu0"));
    PanelMenu0->setGeometry(qRect(layout::main::HeaderPanel));
    PanelMenu0->setFrameStyle(QFrame::Panel | QFrame::Raised);
    PanelMenu0->setLineWidth(1);
    QPalette bevel = PanelMenu0->palette();
    bevel.setColor(QPalette::Window, WindowColour);
    bevel.setColor(QPalette::Light, qColour(layout::BevelLight));
    bevel.setColor(QPalette::Dark, qColour(layout::BevelDark));
    PanelMenu0->setPalette(bevel);
    PanelMenu0->setAutoFillBackground(true);

    const auto label = [this](const layout::Label &from, const QString &text) {
        auto *l = new TextLabel(qText(from.name), text, fontOf(from.font), PanelMenu0);
        l->move(from.at.x, from.at.y);
        return l;
    };
    Label1 = label(layout::main::NewGame, qText(layout::main::NewGame.text));
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->setClickHandler([this] { Label1Click(); });
    Label1->setFocusPolicy(Qt::TabFocus);
    Label4 = label(layout::main::Time, qText(layout::main::Time.text));
    Label3 = label(layout::main::Attempts, qText(layout::main::Attempts.text));
    Label7 = label(layout::main::WebSite, webSiteAddress);
    Label7->setCursor(Qt::PointingHandCursor);
    Label7->setClickHandler([this] { Label7Click(); });
    Label7->setFocusPolicy(Qt::TabFocus);
}

QRect TForm1::panelGeometry(int position)
{
    return qRect(layout::main::cell(position));
}

void TForm1::createBoard()
{
    for (int p = 1; p <= GameRules::CellCount; ++p) {
        auto *panel = new QWidget(this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(p));
        panel->setGeometry(panelGeometry(p));
        fillWith(panel, CellFrameColour);

        auto *image = new CellImage(QStringLiteral("Image%1").arg(p), panel);
        image->setGeometry(qRect(layout::main::CellPicture));
        image->setCursor(Qt::PointingHandCursor);
        // The protocol panel covers the cells from the mouse; it covers them
        // from the keys and from assistive technology as well.
        image->setNameSource([this, p] {
            return Accessibility::cellName(p, rules_->faceShown(p), !rules_->isOnBoard(p));
        });
        image->setClickHandler([this, image, p] {
            if (focus_.reachesCell(p))
                Image42Click(image);
        });
        // One cell of the board at a time is in the Tab order: the one the
        // keyboard is on (the arrows move it).
        image->setFocusPolicy(p == focus_.cell() ? Qt::TabFocus : Qt::NoFocus);

        panels_[static_cast<std::size_t>(p - 1)] = panel;
        images_[static_cast<std::size_t>(p - 1)] = image;
    }
}

QWidget *TForm1::protocolPanel()
{
    if (!PanelLog)
        createProtocolPanel();
    return PanelLog;
}

void TForm1::createProtocolPanel()
{
    PanelLog = new QWidget(this);
    PanelLog->setObjectName(QStringLiteral("PanelLog"));
    PanelLog->setGeometry(qRect(layout::main::ProtocolPanel));
    fillWith(PanelLog, CellFrameColour);
    PanelLog->hide();

    auto *logo = new PictureBox(QStringLiteral("Image55"), qRect(layout::main::Logo), PanelLog);
    logo->setPictureLoader([](qreal ratio) { return jpegResource(QStringLiteral(":/assets/logo.jpg"), ratio); });

    const auto panelLabel = [this](const layout::Label &from) {
        auto *l = new TextLabel(qText(from.name), qText(from.text), fontOf(from.font), PanelLog);
        l->setTextColor(qColour(from.colour));
        l->move(from.at.x, from.at.y);
    };
    panelLabel(layout::main::Version);
    panelLabel(layout::main::Credits);

    Memo1 = new QPlainTextEdit(PanelLog);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(qRect(layout::main::Protocol));
    Memo1->setReadOnly(true);
    Memo1->setUndoRedoEnabled(false); // read-only: an undo history would only grow
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    Memo1->setFont(fontOf(layout::main::ProtocolFont));
    QPalette palette = Memo1->palette();
    palette.setColor(QPalette::Base, WindowColour);
    palette.setColor(QPalette::Text, Qt::black);
    Memo1->setPalette(palette);
    Memo1->setPlainText(qText(layout::main::ProtocolStart));
    for (const QString &line : std::exchange(protocolBefore_, {}))
        appendToMemo(line);
    Memo1->setTabChangesFocus(true);
    Memo1->setAccessibleName(qText(layout::main::ProtocolName));
}

void TForm1::setVisible(bool visible)
{
    // The first activation runs as the window is first shown, before it reaches
    // the screen: a place asked for then is the outer frame's under any window
    // manager, while one asked for later, before the frame is known, would be
    // taken as the client area's.
    if (visible && !activated_) {
        activated_ = true;
        FormActivate();
    }
    QWidget::setVisible(visible);
}

void TForm1::FormActivate()
{
    applyPositionArguments();
    rules_->SetUpGame();
    // The keyboard starts on the board; nothing shows it before a key is pressed.
    widgetOf(focus_.place(), focus_.cell())->setFocus(Qt::OtherFocusReason);
}

void TForm1::applyPositionArguments()
{
    std::vector<std::string> arguments;
    for (const QString &argument : positionArguments_)
        arguments.push_back(argument.toStdString());
    const FramePosition position = framePositionFromArguments(arguments);
    for (const auto &warning : position.warnings)
        qWarning("%s", warning.c_str());
    FramePlacement::place(this, [position](QSize frameSize) {
        const QPoint centred = FramePlacement::centredOnScreen(frameSize);
        const auto [left, top] = position.orCentred(centred.x(), centred.y());
        return QPoint(left, top);
    });
}

void TForm1::Image42Click(QObject *sender)
{
    if (const auto position = clickedCell(sender->objectName().toStdString()))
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
    QProcess process;
    process.setProgram(QCoreApplication::applicationFilePath());
    QStringList arguments;
    for (const std::string &argument : program::restartArguments(frame.x(), frame.y()))
        arguments << QString::fromStdString(argument);
    process.setArguments(arguments);
    if (restartEnvironment_)
        process.setProcessEnvironment(restartEnvironment_());
    process.startDetached();
    close();
}

void TForm1::Label7Click()
{
    QDesktopServices::openUrl(QUrl(QString::fromStdString(program::webSiteUrl(webSiteAddress_.toStdString()))));
}

void TForm1::previewKeyPress(const QKeyEvent &event)
{
    FormKeyDown(event.key(), event.modifiers());
}

void TForm1::FormKeyDown(int key, Qt::KeyboardModifiers shift)
{
    const auto modifiers = shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (modifiers == Qt::ControlModifier && key == Qt::Key_P) {
        QWidget *panel = protocolPanel();
        const bool show = !panel->isVisible();
        // Shown before the focus goes into it; hidden after the focus has left
        // it, so that Qt does not hand the focus on by itself.
        if (show)
            panel->show();
        applyFocus(focus_.protocolShownChanged(show), false);
        if (!show)
            panel->hide();
    }
}

CellImage *TForm1::cellImage(int position) const
{
    return images_[static_cast<std::size_t>(position - 1)];
}

void TForm1::applyFocus(const FocusChange &change, bool byKey, Qt::FocusReason reason)
{
    // One cell of the board at a time is in the Tab order, and none while the
    // protocol covers the board.
    if (change.fromCell != 0 && change.fromCell != change.cell)
        cellImage(change.fromCell)->setFocusPolicy(Qt::NoFocus);
    if (change.cell != 0)
        cellImage(change.cell)->setFocusPolicy(focus_.protocolShown() ? Qt::NoFocus : Qt::TabFocus);
    if (byKey || change.focusMoves())
        widgetOf(change.place, change.cell)->setFocus(reason);
}

QWidget *TForm1::widgetOf(FocusPlace place, int position) const
{
    switch (place) {
    case FocusPlace::NewGame: return Label1;
    case FocusPlace::WebSite: return Label7;
    case FocusPlace::Protocol: return Memo1;
    case FocusPlace::Board: return position != 0 ? static_cast<QWidget *>(cellImage(position)) : Label1;
    }
    return Label1;
}

std::optional<FocusPlace> TForm1::placeOf(const QWidget *widget) const
{
    if (!widget)
        return std::nullopt;
    if (widget == Label1)
        return FocusPlace::NewGame;
    if (widget == Label7)
        return FocusPlace::WebSite;
    if (PanelLog && PanelLog->isAncestorOf(widget))
        return FocusPlace::Protocol;
    if (focus_.cell() != 0 && widget == cellImage(focus_.cell()))
        return FocusPlace::Board;
    return std::nullopt;
}

bool TForm1::focusNextPrevChild(bool next)
{
    applyFocus(focus_.tab(!next), true, next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // Keys that no control took: the arrows, Home and End move the keyboard
    // over the board, unless the protocol covers it. From outside the board
    // the first such key brings the keyboard back to its cell.
    static const std::pair<int, BoardStep> steps[] = {
        {Qt::Key_Left, BoardStep::Left}, {Qt::Key_Right, BoardStep::Right}, {Qt::Key_Up, BoardStep::Up},
        {Qt::Key_Down, BoardStep::Down}, {Qt::Key_Home, BoardStep::First}, {Qt::Key_End, BoardStep::Last}};
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    for (const auto &[key, step] : steps) {
        if (!plain || event->key() != key)
            continue;
        const FocusChange change = focus_.step(step);
        if (!change.handled)
            break;
        applyFocus(change, true);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::AddToProtocol(const QString &text)
{
    // Each line break of the text, CR LF or alone, starts a line of its own.
    const QString line = qText(protocolLine(text.toStdString()));
    qCInfo(lcProtocol).noquote() << line;
    if (Memo1)
        appendToMemo(line);
    else
        protocolBefore_.push_back(line);
}

void TForm1::appendToMemo(const QString &line)
{
    Memo1->appendPlainText(inParagraphs(line));
    Memo1->moveCursor(QTextCursor::End);
    Memo1->ensureCursorVisible();
}

ScoreSending TForm1::scoreSending(ScoreSender send)
{
    return {std::move(send), [this] { return GameScore{rules_->attempts(), rules_->seconds()}; },
            [this](const std::string &text) { AddToProtocol(text); }};
}

void TForm1::AddToProtocol(const std::string &text)
{
    AddToProtocol(QString::fromStdString(text));
}

void TForm1::ShowPicture(int position, int picture)
{
    CellImage *image = cellImage(position);
    // The pictures drawn for this screen: more pixels where it has more.
    const CardImages &set = CardImages::builtIn(image->devicePixelRatioF());
    if (picture == 0 && std::as_const(*image).bitmap().isNull()) {
        // Every cell's first drawing is the back over white. The cells share
        // that bitmap until each draws a face (QImage copies on write), which
        // spares 2 MiB and 54 drawings at start-up.
        if (backOnWhite_.isNull() || backOnWhite_.width() != set.side()) {
            backOnWhite_ = set.blankBitmap();
            set.draw(backOnWhite_, 0);
        }
        image->setBitmap(backOnWhite_);
    } else {
        if (std::as_const(*image).bitmap().isNull())
            image->setBitmap(set.blankBitmap());
        set.draw(image->bitmap(), picture);
    }
    image->repaint();
    Accessibility::nameChanged(image);
}

void TForm1::SetClickable(int position, bool clickable)
{
    images_[static_cast<std::size_t>(position - 1)]->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TForm1::HideCell(int position)
{
    // The keyboard goes on to the next cell before the cell is hidden, so
    // that Qt does not hand the focus on by itself.
    applyFocus(focus_.cellRemoved(position), false);
    panels_[static_cast<std::size_t>(position - 1)]->hide();
    Accessibility::nameChanged(cellImage(position));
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

void TForm1::behindFirstFrame(std::function<void()> work)
{
    if (firstFrameShown_)
        work();
    else
        behindFirstFrame_.push_back(std::move(work));
}

void TForm1::runBehindFirstFrame()
{
    firstFrameShown_ = true;
    for (auto &work : std::exchange(behindFirstFrame_, {}))
        work();
}

void TForm1::ShowScoreDialog()
{
    runBehindFirstFrame();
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
