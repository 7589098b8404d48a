/*
 * Tests the score dialog TForm2 together with a real main window TForm1, replacing the network
 * with a fake sender. For each test row init() builds a fresh pair of windows and cleanup()
 * destroys them. A test typically opens the dialog, sends it key and mouse events, and then
 * compares the widgets, the lines of the protocol control Memo1 and the list of recorded sends.
 * The fake sender first records its arguments and then runs the test's reply, which returns the
 * server's answer or throws. Sends and message boxes finish inside the click that starts them, so
 * recorders and modal watchers must be set up before that click.
 */
#include "MessageRecorder.h"
#include "ModalWatcher.h"
#include "QtTestMain.h"
#include "UrlRecorder.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Widgets.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QWindow>

#include <map>
#include <memory>
#include <stdexcept>

namespace {

// Text colour expected of the send link while the name is blank.
const QColor Grey(128, 128, 128);
// Has no full stop because it is compared in two forms: the protocol line is "> " plus this text,
// the message box shows it with "." added.
const QString Failure = QStringLiteral("Bei der Verbindung zum ZD-Server ist ein Fehler aufgetreten");

QString sentence(const QString &address)
{
    return QStringLiteral("Wenn du unter die Top 10 kommst wird dein Name in der Highscore auf ") + address
           + QStringLiteral(" veröffentlicht.");
}

// What the fake sender was given, and the application cursor while it ran.
struct SentScore {
    // Starting values are overwritten as a whole by fakeSender(), which builds an entry from all
    // four values at once.
    std::int32_t attempts = 0;
    std::int32_t seconds = 0;
    QByteArray name; // Windows-1252
    int cursor = -1; // -1: no override cursor
};

// Closes every modal window that opens while it lives, and counts them.
class ModalCounter {
public:
    ModalCounter()
    {
        // Runs inside the nested event loop of a modal window, so it can close a box that would
        // otherwise block the test for good. A window that survives close() is counted again at
        // the next tick, so the count is exact for zero but may exceed the number of boxes.
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                ++count;
                modal->close();
            }
        });
        poll_.start(10);
    }
    // Public so that a test can read it straight after the action; the tests expect 0 where no box
    // may appear.
    int count = 0;

private:
    QTimer poll_;
};

} // namespace

class Unit2Test : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    // Not deleted by the tests themselves. The pointer is stale once cleanup() has run and is
    // replaced by the next init().
    TForm2 *dialog = nullptr;
    // One entry per call of the fake sender, in call order; stays empty when nothing was sent.
    QList<SentScore> sent;
    // Decides what the fake server answers. Tests replace it before clicking; a reply that throws
    // plays a failed connection.
    std::function<std::string()> reply;

    // The returned function holds this, not a copy of reply, so a reply assigned after the dialog
    // was built still takes effect.
    ScoreSender fakeSender()
    {
        return [this](std::int32_t attempts, std::int32_t seconds, const std::string &name) {
            const QCursor *cursor = QGuiApplication::overrideCursor();
            // Recorded before reply() runs, so a send that ends in an exception still leaves its
            // entry. The cursor has to be read here too, since the tests expect no override cursor
            // after the send.
            sent << SentScore{attempts, seconds, QByteArray::fromStdString(name), cursor ? int(cursor->shape()) : -1};
            return reply();
        };
    }

    template <typename T = TextLabel>
    T *child(const char *name) const
    {
        // T must be the widget's real class or a base of it, otherwise findChild returns null and
        // the test program is aborted with the name. QVERIFY is no choice here, as it returns
        // without a value and so doesn't compile in a function that returns one.
        auto *widget = dialog->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    QLineEdit *edit() const { return child<QLineEdit>("Edit1"); }

    // An empty control still yields one empty string, so a size taken before an action is at least
    // 1. Tests take that size and later compare mid(before), which leaves just the lines added
    // since.
    QStringList protocol() const
    {
        return form->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->toPlainText().split(u'\n');
    }

    // Shown without exec(), so control stays with the test. Waits for activation because the key
    // events that follow depend on the window having the focus.
    [[nodiscard]] bool openDialog()
    {
        dialog->show();
        return QTest::qWaitForWindowActive(dialog);
    }

    // Types into the focused control, one key per character; "\b" is Backspace.
    void type(const QString &text)
    {
        // Goes by whole code points: U+1F600 is two UTF-16 units but must arrive as one key press
        // carrying both, or the field would see two broken halves.
        for (const char32_t c : text.toUcs4()) {
            // keyClick() can only make keys from plain ASCII characters or key codes. The other
            // branch therefore sends the character as the event's text with an unknown key code,
            // which works for "€" or "ł" as well.
            if (c == U'\b')
                QTest::keyClick(dialog->windowHandle(), Qt::Key_Backspace);
            else
                QTest::sendKeyEvent(QTest::Click, dialog->windowHandle(), Qt::Key_unknown, QString::fromUcs4(&c, 1),
                                    Qt::NoModifier);
        }
    }
    void paste(const QString &text)
    {
        // Goes through the real clipboard and Ctrl+V, so the field's own paste handling is tested,
        // not a setText() that would skip it.
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_V, Qt::ControlModifier);
    }
    void clickLink(const char *name) { QTest::mouseClick(child(name), Qt::LeftButton); }

    // Positions of each picture in the current deal.
    std::map<int, std::vector<int>> pairs() const
    {
        // Positions count from 1 and Cards from 0, so position 1 reads Cards[0] and position 54
        // reads Cards[53]. The map is sorted by picture, which the end-of-game test relies on to
        // handle picture 27 last.
        std::map<int, std::vector<int>> where;
        for (int p = 1; p <= 54; ++p)
            where[GameRules::pictureOf(form->rules().state().Cards[static_cast<std::size_t>(p - 1)])].push_back(p);
        return where;
    }
    // Calls the click handler directly with the widget Image1 to Image54 as its sender, so no
    // mouse event or visible window is involved.
    void turn(int position) { form->Image42Click(form->findChild<QWidget *>(QStringLiteral("Image%1").arg(position))); }

private slots:
    // The order matters: the dialog's constructor needs the main window and its scoreSending()
    // wrapper around the fake sender, and the main window is then told about the dialog before it
    // is shown. QtTest runs this before each data row as well, so rows share no state.
    void init()
    {
        sent.clear();
        reply = [] { return std::string("OK"); };
        form = std::make_unique<TForm1>(QStringLiteral("www.zendavo.de"));
        dialog = new TForm2(form.get(), QStringLiteral("www.zendavo.de"), form->scoreSending(fakeSender()));
        form->setScoreDialog(dialog);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The protocol is made behind the board's first frame.
        QTRY_VERIFY(form->findChild<QPlainTextEdit *>(QStringLiteral("Memo1")));
    }
    void cleanup()
    {
        // The windows go first, so that the check below sees what is left after their destruction.
        // An override cursor belongs to the application and would otherwise leak into the next
        // test.
        form.reset();
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void labels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<bool>("underline");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("cursor");
        const QColor black(Qt::black);
        const int arrow = Qt::ArrowCursor, hand = Qt::PointingHandCursor;
        QTest::newRow("congratulation") << "Label1" << QPoint(8, 8) << "Herzlichen Glückwunsch!" << 19 << true << false
                                        << black << arrow;
        QTest::newRow("you made it") << "Label2" << QPoint(8, 32)
                                     << "Du hast es geschafft und darfst deine Punktzahl absenden." << 11 << false
                                     << false << black << arrow;
        QTest::newRow("top 10") << "Label3" << QPoint(8, 48) << sentence("www.zendavo.de") << 11 << false << false
                                << black << arrow;
        QTest::newRow("name caption") << "Label6" << QPoint(8, 88) << "Dein Name:" << 11 << false << false << black
                                      << arrow;
        // The name field is empty at opening, so the send link starts grey and with the plain
        // arrow, while the decline link beside it has the hand at once.
        QTest::newRow("send link, grey at opening") << "Label4" << QPoint(136, 107) << "Punktestand absenden" << 11
                                                    << true << true << Grey << arrow;
        QTest::newRow("decline link") << "Label5" << QPoint(368, 107) << "Nein Danke, nicht senden" << 11 << true
                                      << true << black << hand;
    }
    void labels()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, position);
        QFETCH(QString, text);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(bool, underline);
        QFETCH(QColor, colour);
        QFETCH(int, cursor);
        QVERIFY(openDialog());
        auto *label = child(name.toLatin1());
        QCOMPARE(label->pos(), position);
        QCOMPARE(label->text(), text);
        QCOMPARE(label->font().pixelSize(), pixelSize);
        QCOMPARE(label->font().bold(), bold);
        QCOMPARE(label->font().underline(), underline);
        // The label is exactly as wide as its text, so a click to the right of the words misses
        // the link.
        QCOMPARE(label->width(), QFontMetrics(label->font()).horizontalAdvance(text));
        QCOMPARE(label->textColor(), colour);
        QCOMPARE(int(label->cursor().shape()), cursor);
    }

    void windowAndNameField()
    {
        QVERIFY(openDialog());
        QCOMPARE(dialog->size(), QSize(523, 132));
        // Equal minimum and maximum keep the window from being resized, even though its flags
        // include the maximize button.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Zendavo Duplora"));
        for (const auto hint : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint,
                                Qt::WindowCloseButtonHint})
            QVERIFY(dialog->windowFlags() & hint);
        // This point lies below the sentence at y = 48 and above the links at y = 107, so the
        // pixel shows the bare background.
        QCOMPARE(dialog->grab().toImage().pixelColor(450, 70), QColor(184, 185, 231));

        QCOMPARE(edit()->geometry(), QRect(8, 104, 121, 21));
        QCOMPARE(edit()->maxLength(), 20);
        QCOMPARE(edit()->text(), QString());
        QCOMPARE(edit()->cursor().shape(), Qt::IBeamCursor);
        // The name field and the two links take the focus, nothing else does.
        for (QWidget *control : dialog->findChildren<QWidget *>())
            QCOMPARE(control->focusPolicy() != Qt::NoFocus,
                     control == edit() || control == child("Label4") || control == child("Label5"));
    }

    // Tab goes round the name field, the send link and the decline link, in that order.
    void tabGoesFromTheNameFieldToTheSendLinkAndTheDeclineLink()
    {
        QVERIFY(openDialog());
        // Starts behind the name field, which has the focus at opening. Three Tabs lead back to
        // it, and the Backtab that follows must wrap round to the decline link.
        const QList<QWidget *> order{child("Label4"), child("Label5"), edit()};
        for (QWidget *next : order) {
            QTest::keyClick(dialog->windowHandle(), Qt::Key_Tab);
            QCOMPARE(dialog->focusWidget(), next);
        }
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Backtab);
        QCOMPARE(dialog->focusWidget(), child("Label5"));
    }

    // A link with the focus looks different only once a key has been used, until the next mouse press.
    void focusedLinkIsMarkedWhileTheKeyboardIsInUse()
    {
        QVERIFY(openDialog());
        type(QStringLiteral("Max"));
        // Taken after a name was typed, so the link is already active and black. Later differences
        // can then come only from the focus mark, not from the change of colour.
        const QImage plain = child("Label4")->grab().toImage();
        child("Label4")->setFocus(); // as a click elsewhere could not
        // Typing letters alone doesn't bring up the mark; it takes the Tab and Backtab below,
        // which leave and re-enter the link.
        QCOMPARE(child("Label4")->grab().toImage(), plain);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Tab);
        QTest::keyClick(dialog->windowHandle(), Qt::Key_Backtab);
        QCOMPARE(dialog->focusWidget(), child("Label4"));
        const QImage marked = child("Label4")->grab().toImage();
        QVERIFY(marked != plain);
        // The mark reaches the label's very corner, so one pixel is enough to check its colour.
        QCOMPARE(marked.pixelColor(0, 0), QColor(0, 0, 128));
        // Pressed on the bare background, away from both links, so the press itself must remove
        // the mark without activating anything.
        QTest::mousePress(dialog->windowHandle(), Qt::LeftButton, {}, QPoint(450, 70));
        QTest::mouseRelease(dialog->windowHandle(), Qt::LeftButton, {}, QPoint(450, 70));
        QCOMPARE(child("Label4")->grab().toImage(), plain);
    }

    // Each row starts in the name field, so one Tab reaches the send link and two reach the
    // decline link. A row that sends also closes the dialog, but closing alone doesn't mean that
    // something was sent.
    void keysActLikeTheLinks_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<int>>("keys"); // from the name field
        QTest::addColumn<int>("sends");
        QTest::addColumn<bool>("closes");
        const int tab = Qt::Key_Tab, enter = Qt::Key_Return, space = Qt::Key_Space;
        QTest::newRow("Enter in the name field sends") << "Max" << QList<int>{enter} << 1 << true;
        QTest::newRow("keypad Enter in the name field sends") << "Max" << QList<int>{Qt::Key_Enter} << 1 << true;
        QTest::newRow("Enter with a blank name does nothing") << "  " << QList<int>{enter} << 0 << false;
        QTest::newRow("Space on the send link sends") << "Max" << QList<int>{tab, space} << 1 << true;
        QTest::newRow("Enter on the send link sends") << "Max" << QList<int>{tab, enter} << 1 << true;
        // The grey link can still be reached with Tab; it takes the focus and then ignores the
        // key.
        QTest::newRow("Space on a grey send link does nothing") << "" << QList<int>{tab, space} << 0 << false;
        QTest::newRow("Space on the decline link closes") << "Max" << QList<int>{tab, tab, space} << 0 << true;
        QTest::newRow("Enter on the decline link closes") << "Max" << QList<int>{tab, tab, enter} << 0 << true;
    }
    void keysActLikeTheLinks()
    {
        QFETCH(QString, name);
        QFETCH(QList<int>, keys);
        QFETCH(int, sends);
        QFETCH(bool, closes);
        QVERIFY(openDialog());
        edit()->setText(name);
        for (int key : keys)
            QTest::keyClick(dialog->windowHandle(), Qt::Key(key));
        QCOMPARE(sent.size(), sends);
        // Guarded because first() may not be called on an empty list, as in the rows that send
        // nothing.
        if (sends)
            QCOMPARE(sent.first().name, name);
        QCOMPARE(dialog->isVisible(), !closes);
    }

    void sentenceNamesTheWebSite_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("fits");
        QTest::newRow("makers' address, on one line") << "www.zendavo.de" << true;
        QTest::newRow("other host") << "zendavo.de" << true;
        QTest::newRow("long host, cut off at the right edge") << "highscore.a-rather-long-host-name.example.com"
                                                              << false;
    }
    void sentenceNamesTheWebSite()
    {
        QFETCH(QString, address);
        QFETCH(bool, fits);
        // The address is fixed at construction, so this test needs a dialog of its own. It is a
        // local object and is gone before cleanup() destroys the main window it was given.
        TForm2 other(form.get(), address, form->scoreSending(fakeSender()));
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        auto *label = other.findChild<TextLabel *>(QStringLiteral("Label3"));
        QCOMPARE(label->text(), sentence(address));
        // x + width is the first column right of the label. With x = 8 and a window 523 wide, the
        // text fits up to a width of 515; a longer one is cut off, since the window keeps its
        // size.
        QCOMPARE(label->x() + label->width() <= other.width(), fits);
        QCOMPARE(other.size(), TForm2::ClientSize);
    }

    void nameFieldFocusedAtOpening()
    {
        QVERIFY(openDialog());
        // Retried because the focus may arrive a little after the window has become active.
        QTRY_COMPARE(QApplication::focusWidget(), edit());
    }

    // The typed text goes in first and the pasted text after it, at the cursor. The link must be
    // active exactly when the resulting text is not blank.
    void nameEditsSetTheSendLinksLook_data()
    {
        QTest::addColumn<QString>("typed"); // "\b" is Backspace
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("active");
        QTest::newRow("spaces only") << "   " << "" << "   " << false;
        QTest::newRow("one letter") << "A" << "" << "A" << true;
        QTest::newRow("that letter deleted again") << "A\b" << "" << "" << false;
        QTest::newRow("spaces around letters") << " Max " << "" << " Max " << true;
        // Tabs and line breaks stay in the field unchanged, yet count as blank for the link.
        QTest::newRow("tab and line break only") << "" << "\t\r\n" << "\t\r\n" << false;
        QTest::newRow("tab and a letter") << "" << "\tx" << "\tx" << true;
        // The text has 21 letters, a to u; with a limit of 20 the u is dropped and the rest stays.
        QTest::newRow("21st character refused") << "abcdefghijklmnopqrstu" << "" << "abcdefghijklmnopqrst" << true;
        QTest::newRow("euro sign and umlauts") << "Jörg €5" << "" << "Jörg €5" << true;
        // Windows-1252 and Latin-1 differ in this range, so a check against Latin-1 would wrongly
        // refuse these characters.
        QTest::newRow("characters of 0x80..0x9F") << "„Œ…Ÿ“" << "" << "„Œ…Ÿ“" << true;
        QTest::newRow("letter outside Windows-1252 refused") << "ł" << "" << "" << false;
        QTest::newRow("emoji refused") << "\U0001F600" << "" << "" << false;
        QTest::newRow("refused letter among others") << "Ołek" << "" << "Oek" << true;
        QTest::newRow("paste of 10,000 characters keeps 20") << "" << QString(10000, u'x') << QString(20, u'x')
                                                             << true;
        QTest::newRow("paste keeps the characters Windows-1252 holds") << "Ab" << "cłd" << "Abcd" << true;
        // 17 letters are typed, which leaves room for 3. Dropping the two characters without a
        // byte leaves "xyzw", cut to "xyz", 20 in all. Cutting first would use up the room on the
        // characters that are dropped afterwards.
        QTest::newRow("paste cut to the room left after the dropped characters")
            << "abcdefghijklmnopq" << "ł\U0001F600xyzw" << "abcdefghijklmnopqxyz" << true;
        // Windows-1252 has € at 0x80, so the control character U+0080 has no byte.
        QTest::newRow("pasted control character without a byte refused") << "Ab" << "\u0080" << "Ab" << true;
    }
    void nameEditsSetTheSendLinksLook()
    {
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QString, text);
        QFETCH(bool, active);
        QVERIFY(openDialog());
        QTRY_COMPARE(QApplication::focusWidget(), edit());

        type(typed);
        // Skipped for rows without a paste, which would otherwise send Ctrl+V with an empty
        // clipboard text.
        if (!pasted.isEmpty())
            paste(pasted);

        QCOMPARE(edit()->text(), text);
        QCOMPARE(child("Label4")->textColor(), active ? QColor(Qt::black) : Grey);
        QCOMPARE(child("Label4")->cursor().shape(), active ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }

    // The menu's Paste reaches the field by another route than Ctrl+V, so the rule for allowed
    // characters is checked there separately.
    void theContextMenusPasteGoesByTheNameRule()
    {
        QVERIFY(openDialog());
        type(QStringLiteral("Ab"));
        QGuiApplication::clipboard()->setText(QStringLiteral("cłd"));
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), edit()->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(edit(), &menuEvent);
        QMenu *menu = nullptr;
        // The menu pops up without blocking, so the test waits until it is the active popup.
        QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) != nullptr);
        // "edit-paste" is the object name Qt gives this action, which doesn't depend on the
        // language of the menu's text.
        QAction *paste = menu->findChild<QAction *>(QStringLiteral("edit-paste"));
        QVERIFY(paste);
        paste->trigger();
        menu->close();
        QCOMPARE(edit()->text(), QStringLiteral("Abcd"));
    }

    void centredOnTheMainWindow_data()
    {
        // Both windows carry the same frame, so the dialog's frame lies
        // (926 - 523) div 2 = 201 right of and (650 - 132) div 2 = 259 below the main window's.
        QTest::addColumn<QPoint>("main");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("main window on the screen") << QPoint(100, 50) << QPoint(301, 309);
        QTest::newRow("past the right and bottom edges: not pulled back") << QPoint(600, 400) << QPoint(801, 659);
        // -300 + 201 = -99 would be off the screen, so x becomes 0; y is unaffected with 50 + 259
        // = 309.
        QTest::newRow("off the screen to the left: 0") << QPoint(-300, 50) << QPoint(0, 309);
        // Here y is the one held at 0, from -400 + 259 = -141.
        QTest::newRow("above the screen: 0") << QPoint(100, -400) << QPoint(301, 0);
    }
    void centredOnTheMainWindow()
    {
        QFETCH(QPoint, main);
        QFETCH(QPoint, expected);
        // Moved before the dialog opens, and then waited for, because the window system may carry
        // out the move later and the expected position is computed from the new place.
        form->move(main);
        QTRY_COMPARE(form->frameGeometry().topLeft(), main);
        QVERIFY(openDialog());
        QCOMPARE(dialog->frameGeometry().topLeft(), expected);
    }

    void closingWithoutSending_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("closes");
        QTest::newRow("decline link") << "Label5" << true;
        QTest::newRow("title bar's close button") << "close button" << true;
        // QDialog would take Escape as a cancel.
        QTest::newRow("Escape in the name field") << "Escape" << false;
    }
    void closingWithoutSending()
    {
        QFETCH(QString, how);
        QFETCH(bool, closes);
        QVERIFY(openDialog());
        type(QStringLiteral("Max"));
        const QStringList before = protocol();

        if (how == "Label5")
            clickLink("Label5");
        else if (how == "close button")
            dialog->windowHandle()->close();
        else
            QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);

        QCOMPARE(dialog->isVisible(), !closes);
        QCOMPARE(sent.size(), 0);
        QCOMPARE(protocol(), before);
    }

    void sendLinkDoesNothingForABlankName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "   ";
        QTest::newRow("control characters and spaces") << "\t \r\n\x01 ";
    }
    void sendLinkDoesNothingForABlankName()
    {
        QFETCH(QString, name);
        QVERIFY(openDialog());
        // Set directly, since type() would turn control characters into key presses. The text must
        // also survive the click unchanged.
        edit()->setText(name);
        const QStringList before = protocol();

        clickLink("Label4");

        QCOMPARE(sent.size(), 0);
        QVERIFY(dialog->isVisible());
        QCOMPARE(edit()->text(), name);
        QCOMPARE(protocol(), before);
    }

    void sendsTheScoreAndTheUntrimmedNameInWindows1252()
    {
        const auto where = pairs();
        // Turns pictures 1 and 2, then 3 and 4, then 5 and 6, so no attempt finds a pair.
        // Timer1Timer() is called by hand to finish each attempt without waiting.
        for (int picture = 1; picture <= 5; picture += 2) { // three attempts, no pair
            turn(where.at(picture)[0]);
            turn(where.at(picture + 1)[0]);
            form->Timer1Timer();
        }
        // Stops the real timer so that no tick of its own is added to the 95 made here, which must
        // come out as exactly 95 seconds.
        form->StopTimer(GameTimer::Timer2);
        for (int tick = 0; tick < 95; ++tick)
            form->Timer2Timer();
        QVERIFY(openDialog());
        type(QStringLiteral(" Jörg € "));

        clickLink("Label4");

        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].attempts, 3);
        QCOMPARE(sent[0].seconds, 95);
        // Untrimmed, in Windows-1252: ö is 0xF6, € is 0x80.
        QCOMPARE(sent[0].name, QByteArray(" J\xF6rg \x80 "));
        QCOMPARE(sent[0].cursor, int(Qt::WaitCursor));
        QVERIFY(!dialog->isVisible());
    }

    void answerBecomesOneProtocolLine_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("plain text") << QByteArray("Platz 3 von 10") << QStringList{"> Platz 3 von 10"};
        // Two calls would give a second "> ".
        QTest::newRow("CR LF lines, one call") << QByteArray("Danke!\r\nPlatz 3") << QStringList{"> Danke!", "Platz 3"};
        // Byte by byte: 0x80 is €, 0xF6 is ö, 0x84 and 0x93 are the quotation marks and 0xFF is ÿ.
        // Read as Latin-1, three of these five would become control characters.
        QTest::newRow("Windows-1252 bytes") << QByteArray("\x80 \xF6 \x84\x93 \xFF")
                                            << QStringList{QStringLiteral("> € ö „“ ÿ")};
        // Windows-1252 assigns nothing to 0x81; the byte is kept as the code point of the same
        // number and neither dropped nor replaced.
        QTest::newRow("undefined byte") << QByteArray("a\x81z") << QStringList{QStringLiteral("> a\u0081z")};
        QTest::newRow("empty answer") << QByteArray() << QStringList{"> "};
    }
    void answerBecomesOneProtocolLine()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, lines);
        // Captures a copy, because reply is a member and outlives this function's local answer.
        reply = [answer] { return answer.toStdString(); };
        QVERIFY(openDialog());
        type(QStringLiteral("Max"));
        const qsizetype before = protocol().size();
        const ModalCounter boxes;

        clickLink("Label4");

        QCOMPARE(protocol().mid(before), lines);
        QCOMPARE(boxes.count, 0);
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QVERIFY(!dialog->isVisible());
        // A successful send also ends as Rejected, so the dialog's result can't tell whether the
        // score was sent.
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
    }

    void failedSendIsReportedAndTheDialogCloses_data()
    {
        QTest::addColumn<bool>("standardException");
        QTest::addColumn<QString>("reason");
        QTest::newRow("std::exception") << true << QStringLiteral("connection refused");
        QTest::newRow("anything else thrown") << false << QStringLiteral("an unknown error");
    }
    void failedSendIsReportedAndTheDialogCloses()
    {
        QFETCH(bool, standardException);
        QFETCH(QString, reason);
        // The return type must be written out: a lambda that only throws would be deduced as void
        // and not fit reply.
        reply = [standardException]() -> std::string {
            if (standardException)
                throw std::runtime_error("connection refused");
            // An int is no std::exception, so this reaches code that catches everything else and
            // has no what() to report.
            throw 42;
        };
        QVERIFY(openDialog());
        type(QStringLiteral("Max"));
        const qsizetype before = protocol().size();
        ModalSeen box;
        QStringList linesWhileBoxOpen;
        int cursorWhileBoxOpen = -1;
        bool dialogOpenUnderBox = false;
        // Arranged before the click, because the message box blocks inside clickLink(). The state
        // is copied while the box is open, as the cursor and the dialog's visibility are different
        // once the click returns.
        closeNextModal(box, [&](QWidget *) {
            linesWhileBoxOpen = protocol().mid(before);
            cursorWhileBoxOpen = QGuiApplication::overrideCursor() ? int(QGuiApplication::overrideCursor()->shape()) : -1;
            dialogOpenUnderBox = dialog->isVisible();
        });
        MessageRecorder log;

        clickLink("Label4");

        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].cursor, int(Qt::WaitCursor));
        // The reason goes to the log (on by default), not to the player.
        QCOMPARE(log.of(QStringLiteral("duplora.score")),
                 (QList<MessageRecorder::Message>{
                     {QStringLiteral("duplora.score"), QtWarningMsg, "the score could not be sent: " + reason}}));
        QVERIFY(box.seen);
        // The line is already there while the box is open, so it is written before the player
        // confirms. The later comparison shows that no second line follows.
        QCOMPARE(linesWhileBoxOpen, QStringList{"> " + Failure});
        QCOMPARE(box.windowTitle, QStringLiteral("Fehler"));
        QCOMPARE(box.text, Failure + ".");
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QStringList{"OK"});
        // The wait cursor set for the send must not stay over the box, where the player has to
        // click OK.
        QCOMPARE(cursorWhileBoxOpen, int(Qt::ArrowCursor));
        QVERIFY(dialogOpenUnderBox);
        QCOMPARE(protocol().mid(before), QStringList{"> " + Failure});
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QVERIFY(!dialog->isVisible());
    }

    void opensModallyAtTheEndOfTheGame()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        // The handler is registered for the whole application and points to the local recorder, so
        // it must be removed even when a failed check leaves the function early.
        const auto unsetHandler = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
        auto *protocolPanel = form->findChild<QWidget *>(QStringLiteral("PanelLog"));
        const auto where = pairs();
        // 54 cards make 27 pairs. Timer3Timer() is called for the first 26 here; the call for the
        // last pair opens the modal dialog and blocks, so it has to wait until the poll below is
        // running.
        for (const auto &[picture, positions] : where) {
            turn(positions[0]);
            turn(positions[1]);
            if (picture < 27)
                form->Timer3Timer();
        }

        // What the open dialog showed and what reached the main window meanwhile.
        QWidget *modal = nullptr;
        QWidget *focus = nullptr;
        QString name;
        // Starts as true, so the test fails if the poll never gets to look at the open dialog.
        bool protocolShown = true;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!dialog->isVisible())
                return;
            // Stopped first, so that events handled during the steps below can't start them a
            // second time.
            poll.stop();
            modal = QApplication::activeModalWidget();
            focus = dialog->focusWidget();
            name = edit()->text();
            // Sent to the window handle, not the widget, so the events pass through Qt's check for
            // modal windows. Sent straight to the widget they would arrive in spite of the dialog
            // and prove nothing.
            QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, QPoint(830, 12)); // web-site link
            QTest::keyClick(form->windowHandle(), Qt::Key_P, Qt::ControlModifier);
            protocolShown = protocolPanel->isVisible();
            // Ends the dialog's event loop; without it the Timer3Timer() call below would never
            // return.
            clickLink("Label5");
        });
        poll.start(10);

        form->Timer3Timer(); // the last pair goes; returns when the dialog has closed

        QCOMPARE(modal, dialog);
        QCOMPARE(focus, edit());
        QCOMPARE(name, QString());
        QVERIFY(!protocolShown);
        QCOMPARE(recorder.opened.size(), 0);
        QVERIFY(!dialog->isVisible());

        // The same input reaches the main window once the dialog is closed.
        QTest::keyClick(form->windowHandle(), Qt::Key_P, Qt::ControlModifier);
        QVERIFY(protocolPanel->isVisible());
        QTest::keyClick(form->windowHandle(), Qt::Key_P, Qt::ControlModifier);
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, QPoint(830, 12));
        QCOMPARE(recorder.opened.size(), 1);
    }
};

// The .moc include below is needed because a class with Q_OBJECT is defined in this source file
// and not in a header.
DUPLORA_TEST_MAIN(Unit2Test)
#include "Unit2Test.moc"
