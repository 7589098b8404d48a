#include "Unit2.h"

#include "Accessibility.h"
#include "Cp1252.h"
#include "ErrorBox.h"
#include "Fonts.h"
#include "Unit1.h"
#include "Widgets.h"
#include "WindowColours.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QValidator>

#include <algorithm>
#include <optional>
#include <stdexcept>

// On by default for warnings: why a score could not be sent goes to stderr
// ("duplora.score: the score could not be sent: ..."), while the player sees
// only the protocol line and the box. The reasons never hold the check secret.
// QT_LOGGING_RULES="duplora.score.warning=false" silences it.
Q_LOGGING_CATEGORY(lcScore, "duplora.score", QtWarningMsg)

namespace {

const QString ConnectionFailed = QStringLiteral("Bei der Verbindung zum ZD-Server ist ein Fehler aufgetreten");

// The answer's bytes, each taken as the Windows-1252 character it stands for.
QString fromCp1252(const std::string &bytes)
{
    return QString::fromStdString(cp1252ToUtf8(bytes));
}

// True when one byte of Windows-1252 stands for c. A surrogate, and so every
// character beyond U+FFFF, never does.
bool fitsCp1252(QChar c)
{
    return !c.isSurrogate() && isCp1252Representable(c.unicode());
}

// Blank: nothing is left after cutting the characters with codes 0..32 from
// both ends, that is, every character has such a code.
bool isBlank(const QString &name)
{
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() <= 32; });
}

// Refuses any edit that would leave a character without a Windows-1252 byte in
// the field. QLineEdit then undoes the whole keystroke or paste.
class Cp1252Validator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString &input, int &) const override
    {
        return std::all_of(input.begin(), input.end(), fitsCp1252) ? Acceptable : Invalid;
    }
};

// Holds an application-wide cursor for its lifetime; nested ones stack.
class CursorOverride {
public:
    explicit CursorOverride(Qt::CursorShape shape) { QGuiApplication::setOverrideCursor(shape); }
    ~CursorOverride() { QGuiApplication::restoreOverrideCursor(); }
    CursorOverride(const CursorOverride &) = delete;
    CursorOverride &operator=(const CursorOverride &) = delete;
};

} // namespace

TForm2::TForm2(TForm1 *form1, const QString &webSiteAddress, ScoreSender sendScore)
    : QDialog(form1, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , form1_(form1)
    , sendScore_(std::move(sendScore))
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Zendavo Duplora"));
    setFixedSize(ClientSize);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, WindowColour);
    setPalette(palette);
    setAutoFillBackground(true);
    setFont(uiFont());
    Accessibility::install();
    KeyboardCues::watch(this);

    const auto label = [this](const char *name, QPoint at, const QString &text, const QFont &font) {
        auto *l = new TextLabel(QLatin1String(name), text, font, this);
        l->move(at);
        return l;
    };
    QFont link = uiFont(11, true);
    link.setUnderline(true);

    Label1 = label("Label1", {8, 8}, QStringLiteral("Herzlichen Glückwunsch!"), uiFont(19, true));
    Label2 = label("Label2", {8, 32}, QStringLiteral("Du hast es geschafft und darfst deine Punktzahl absenden."), uiFont());
    // A long address runs past the right edge and is cut off there.
    Label3 = label("Label3", {8, 48},
                   QStringLiteral("Wenn du unter die Top 10 kommst wird dein Name in der Highscore auf ") + webSiteAddress
                       + QStringLiteral(" veröffentlicht."),
                   uiFont());
    Label6 = label("Label6", {8, 88}, QStringLiteral("Dein Name:"), uiFont());

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(8, 104, 121, 21);
    Edit1->setMaxLength(MaxNameLength);
    Edit1->setValidator(new Cp1252Validator(Edit1));
    Edit1->setCursor(Qt::IBeamCursor);
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    // Enter in the name field is the send link, blank-name rule and all.
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { Label4Click(); });
    Label6->setBuddy(Edit1);
    Edit1->setAccessibleName(Label6->text());

    // The send link starts with the look of the empty name.
    Label4 = label("Label4", {136, 107}, QStringLiteral("Punktestand absenden"), link);
    Label4->setTextColor(InactiveLinkColour);
    Label4->setCursor(Qt::ArrowCursor);
    Label4->setClickHandler([this] { Label4Click(); });
    // Tab goes from the name field to the send link, then the decline link.
    Label4->setFocusPolicy(Qt::TabFocus);

    Label5 = label("Label5", {368, 107}, QStringLiteral("Nein Danke, nicht senden"), link);
    Label5->setCursor(Qt::PointingHandCursor);
    Label5->setClickHandler([this] { Label5Click(); });
    Label5->setFocusPolicy(Qt::TabFocus);
}

TForm2::~TForm2() = default;

void TForm2::setVisible(bool visible)
{
    // Placed before QDialog's own placement, which would keep it on the screen.
    if (visible && !isVisible())
        centreOnMainWindow();
    QDialog::setVisible(visible);
}

void TForm2::centreOnMainWindow()
{
    const QRect main = form1_->frameGeometry();
    // Until the dialog has been shown once its frame is unknown; the window
    // manager gives it the same title bar and border as the main window.
    QSize outer = frameGeometry().size();
    if (outer == size())
        outer += main.size() - form1_->size();
    // move() places a window's outer frame.
    move(std::max(0, main.x() + (main.width() - outer.width()) / 2),
         std::max(0, main.y() + (main.height() - outer.height()) / 2));
}

void TForm2::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TForm2::keyPressEvent(QKeyEvent *event)
{
    // The dialog closes only by its two links and its close button: none of
    // QDialog's keys (Escape closes, Enter presses a default button) apply.
    QWidget::keyPressEvent(event);
}

void TForm2::FormActivate()
{
    // Given while the window is not active yet, the focus arrives with the
    // activation; later it comes back here as the window's last focus.
    Edit1->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm2::Edit1Change()
{
    const bool active = !isBlank(Edit1->text());
    Label4->setTextColor(active ? QColor(Qt::black) : InactiveLinkColour);
    Label4->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TForm2::Label4Click()
{
    const QString name = Edit1->text();
    if (isBlank(name))
        return;
    {
        // Nothing answers while the request runs: it blocks this thread.
        const CursorOverride wait(Qt::WaitCursor);
        std::optional<QString> failure;
        try {
            // The field refuses every character that Windows-1252 lacks.
            const auto nameBytes = utf8ToCp1252(name.toStdString());
            if (!nameBytes)
                throw std::runtime_error("the name has a character that Windows-1252 cannot hold");
            const std::string answer = sendScore_(form1_->rules().attempts(), form1_->rules().seconds(), *nameBytes);
            // One call, line breaks and all; the bytes are taken as the code page's characters.
            form1_->AddToProtocol(fromCp1252(answer));
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        } catch (...) {
            failure = QStringLiteral("an unknown error");
        }
        if (failure) {
            // Whatever went wrong, the player gets the same report; none escapes.
            qCWarning(lcScore).noquote() << "the score could not be sent:" << *failure;
            form1_->AddToProtocol(ConnectionFailed);
            // The player closes the box with the ordinary pointer.
            const CursorOverride pointer(Qt::ArrowCursor);
            showErrorBox(ConnectionFailed + u'.');
        }
    }
    close();
}

void TForm2::Label5Click()
{
    close();
}
