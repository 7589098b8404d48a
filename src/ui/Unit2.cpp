#include "Unit2.h"

#include "Accessibility.h"
#include "Cp1252.h"
#include "ErrorBox.h"
#include "Fonts.h"
#include "ProgramRules.h"
#include "ScoreSubmission.h"
#include "Widgets.h"
#include "WindowColours.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QLoggingCategory>
#include <QValidator>

#include <algorithm>

// On by default for warnings: why a score could not be sent goes to stderr
// ("duplora.score: the score could not be sent: ..."), while the player sees
// only the protocol line and the box. The reasons never hold the check secret.
// QT_LOGGING_RULES="duplora.score.warning=false" silences it.
Q_LOGGING_CATEGORY(lcScore, "duplora.score", QtWarningMsg)

namespace {

// True when one byte of Windows-1252 stands for c. A surrogate, and so every
// character beyond U+FFFF, never does.
bool fitsCp1252(QChar c)
{
    return !c.isSurrogate() && isCp1252Representable(c.unicode());
}

// Refuses any edit that would leave a character without a Windows-1252 byte in
// the field; QLineEdit then undoes the whole keystroke. Pastes go by the name
// rule before they reach the field (NameField), so this refuses typed
// characters, as the rule does.
class Cp1252Validator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString &input, int &) const override
    {
        return std::all_of(input.begin(), input.end(), fitsCp1252) ? Acceptable : Invalid;
    }
};

// The name field: every paste (Ctrl+V, Shift+Insert, the context menu, the
// middle button's selection) goes in by the name rule (nameInsertion). Text is
// not dropped into it, as into the Windows game's field.
class NameField : public QLineEdit {
public:
    explicit NameField(QWidget *parent) : QLineEdit(parent) { setAcceptDrops(false); }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Paste)) {
            paste(QClipboard::Clipboard);
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
            deselect();
            paste(QClipboard::Selection);
            return;
        }
        QLineEdit::mouseReleaseEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent *event) override
    {
        QMenu *menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The menu's own paste action, known by its text ("&Paste" and its shortcut).
        for (QAction *action : menu->actions()) {
            if (action->text().startsWith(QLineEdit::tr("&Paste"))) {
                action->setObjectName(QStringLiteral("edit-paste"));
                action->disconnect(this);
                connect(action, &QAction::triggered, this, [this] { paste(QClipboard::Clipboard); });
            }
        }
        menu->popup(event->globalPos());
    }

private:
    void paste(QClipboard::Mode mode)
    {
        const QString pasted = QGuiApplication::clipboard()->text(mode);
        const std::u16string kept = nameInsertion(static_cast<std::size_t>(text().size()),
                                                  static_cast<std::size_t>(selectedText().size()),
                                                  pasted.toStdU16String());
        if (kept.empty() && !pasted.isEmpty())
            return; // refused: the field stays as it is
        insert(QString::fromStdU16String(kept));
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

TForm2::TForm2(QWidget *owner, const QString &webSiteAddress, ScoreSending sending)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                         | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint)
    , sending_(std::move(sending))
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(qText(layout::WindowTitle));
    setFixedSize(ClientSize);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, WindowColour);
    setPalette(palette);
    setAutoFillBackground(true);
    setFont(uiFont());
    Accessibility::install();
    KeyboardCues::watch(this);

    namespace d = layout::dialog;
    const auto label = [this](const layout::Label &from, const QString &text) {
        auto *l = new TextLabel(qText(from.name), text, fontOf(from.font), this);
        l->move(from.at.x, from.at.y);
        return l;
    };

    Label1 = label(d::Congratulation, qText(d::Congratulation.text));
    Label2 = label(d::Done, qText(d::Done.text));
    // A long address runs past the right edge and is cut off there.
    Label3 = label(d::Publication, qText(program::publication(webSiteAddress.toStdString())));
    Label6 = label(d::NameCaption, qText(d::NameCaption.text));

    Edit1 = new NameField(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(d::NameField.left, d::NameField.top, d::NameField.width, d::NameField.height);
    Edit1->setMaxLength(MaxNameLength);
    Edit1->setValidator(new Cp1252Validator(Edit1));
    Edit1->setCursor(Qt::IBeamCursor);
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    // Enter in the name field is the send link, blank-name rule and all.
    connect(Edit1, &QLineEdit::returnPressed, this, [this] { Label4Click(); });
    Label6->setBuddy(Edit1);
    Edit1->setAccessibleName(Label6->text());

    // The send link starts with the look of the empty name.
    Label4 = label(d::Send, qText(d::Send.text));
    Label4->setTextColor(InactiveLinkColour);
    Label4->setCursor(Qt::ArrowCursor);
    Label4->setClickHandler([this] { Label4Click(); });
    // The links take the focus by Tab only (focusNextPrevChild), as a link does.
    Label4->setFocusPolicy(Qt::TabFocus);

    Label5 = label(d::Decline, qText(d::Decline.text));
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
    const QWidget *owner = parentWidget();
    if (!owner)
        return;
    const QRect main = owner->frameGeometry();
    // Until the dialog has been shown once its frame is unknown; the window
    // manager gives it the same title bar and border as the main window.
    QSize outer = frameGeometry().size();
    if (outer == size())
        outer += main.size() - owner->size();
    // move() places a window's outer frame.
    const layout::Point at =
        program::centredOn({main.x(), main.y(), main.width(), main.height()}, {outer.width(), outer.height()});
    move(at.x, at.y);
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

bool TForm2::focusNextPrevChild(bool next)
{
    // From where the focus is: a click may have put it into the name field.
    focus_.moveTo(placeOf(focusWidget()));
    widgetOf(focus_.tab(!next))->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QWidget *TForm2::widgetOf(DialogPlace place) const
{
    switch (place) {
    case DialogPlace::Send: return Label4;
    case DialogPlace::Decline: return Label5;
    case DialogPlace::Name: return Edit1;
    }
    return Edit1;
}

DialogPlace TForm2::placeOf(const QWidget *widget) const
{
    return widget == Label4 ? DialogPlace::Send : widget == Label5 ? DialogPlace::Decline : DialogPlace::Name;
}

void TForm2::FormActivate()
{
    focus_.open();
    // Given while the window is not active yet, the focus arrives with the
    // activation; later it comes back here as the window's last focus.
    Edit1->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm2::Edit1Change()
{
    const bool active = !isBlankName(Edit1->text().toStdString());
    Label4->setTextColor(active ? QColor(Qt::black) : InactiveLinkColour);
    Label4->setCursor(active ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TForm2::Label4Click()
{
    const std::string name = Edit1->text().toStdString();
    if (isBlankName(name))
        return;
    {
        // Nothing answers while the request runs: it blocks this thread.
        const CursorOverride wait(Qt::WaitCursor);
        // The protocol line is written in one call, line breaks and all.
        const SubmissionOutcome outcome = sending_.submit(name);
        if (!outcome.failureReason.empty())
            qCWarning(lcScore).noquote() << "the score could not be sent:" << qText(outcome.failureReason);
        if (!outcome.errorBoxText.empty()) {
            // The player closes the box with the ordinary pointer.
            const CursorOverride pointer(Qt::ArrowCursor);
            showErrorBox(qText(outcome.errorBoxText));
        }
    }
    close();
}

void TForm2::Label5Click()
{
    close();
}
