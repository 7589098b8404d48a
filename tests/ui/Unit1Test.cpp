#include "CardImages.h"
#include "ModalWatcher.h"
#include "QtTestMain.h"
#include "UrlRecorder.h"
#include "Unit1.h"
#include "Widgets.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QWindow>

#include <map>
#include <memory>

namespace {

// Stands in for the score dialog: records that it was opened and closes itself.
class StandInDialog : public QDialog {
public:
    // Grows with each show, so a test can tell a dialog not yet opened (0) from one opened exactly
    // once (1).
    int opened = 0;

protected:
    void showEvent(QShowEvent *event) override
    {
        ++opened;
        QDialog::showEvent(event);
        // Closing is queued, because the dialog is still in the middle of being shown. The zero
        // timer fires on the next pass of the event loop, so a modal run of the dialog ends by
        // itself instead of blocking the test.
        QTimer::singleShot(0, this, &QDialog::accept);
    }
};

QColor pixelAt(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

// A panel is 103 pixels wide and high, so an offset of 51 is its exact middle. Cell 1 starts at
// (0, 32), which gives (51, 83) in window coordinates.
QPoint cellCentre(int position)
{
    return TForm1::panelGeometry(position).topLeft() + QPoint(51, 51);
}

} // namespace

class Unit1Test : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    // Owned by the form through the parent set in init(), so it must not be deleted here. After
    // cleanup() the pointer is invalid until the next init() replaces it.
    StandInDialog *dialog = nullptr;

    // Searches the whole tree below the form, hidden widgets included. A wrong name aborts the
    // test program, so callers can use the result without a null check.
    QWidget *child(const char *name) const
    {
        auto *widget = form->findChild<QWidget *>(QLatin1String(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    // Gives one entry for each line of text, even where the memo keeps several lines in one
    // paragraph. The memo must already exist, which init() waits for.
    QStringList protocol() const
    {
        return form->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->toPlainText().split(u'\n');
    }
    // The event goes to the window, not to the cell, so Qt itself finds the widget under the
    // point. A removed or covered cell therefore doesn't get the click, just as with a real mouse.
    void click(int position)
    {
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, cellCentre(position));
    }
    // Sent to the window as well, so the key reaches whichever widget has the focus at that
    // moment.
    void key(int key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(form->windowHandle(), Qt::Key(key), modifiers);
    }
    // The number of the cell that has the keyboard focus; 0 for none.
    int focusedCell() const
    {
        const QWidget *focus = QApplication::focusWidget();
        // Cuts off the five letters of "Image": "Image12" gives 12. A focus widget with another
        // name, such as "Label1" or "Memo1", counts as no cell.
        return focus && focus->objectName().startsWith(QLatin1String("Image")) ? focus->objectName().mid(5).toInt() : 0;
    }
    // Goes to a cell with the keys alone: Home, then Right until it is there.
    void keyTo(int position)
    {
        key(Qt::Key_Home);
        // The limit of 54 steps, one for each cell of a full board, ends the loop when the target
        // can't be reached, for example because it was removed. The comparison below then reports
        // it.
        for (int i = 0; i < 54 && focusedCell() != position; ++i)
            key(Qt::Key_Right);
        QCOMPARE(focusedCell(), position);
    }
    // Whether the cell shows the keyboard's focus mark (two black lines, then two white ones).
    bool marked(int position) const
    {
        // Grabbing renders the widget as painted, with the mark on top of the picture. Row 50 is
        // halfway down the 100-pixel image, and columns 0 to 3 cross its left edge.
        const QImage shot = child(qPrintable(QStringLiteral("Image%1").arg(position)))->grab().toImage();
        return shot.pixelColor(0, 50) == QColor(Qt::black) && shot.pixelColor(1, 50) == QColor(Qt::black)
               && shot.pixelColor(2, 50) == QColor(Qt::white) && shot.pixelColor(3, 50) == QColor(Qt::white);
    }
    // Takes a pair off the board without mouse or keys, by calling the click handler with both
    // images and then the timer handler. It expects that no other card is face up and that the
    // pair is still on the board.
    void hidePair(int picture)
    {
        const auto where = pairs();
        form->Image42Click(child(qPrintable(QStringLiteral("Image%1").arg(where.at(picture)[0]))));
        form->Image42Click(child(qPrintable(QStringLiteral("Image%1").arg(where.at(picture)[1]))));
        form->Timer3Timer();
    }
    // Positions of each picture in the current deal.
    std::map<int, std::vector<int>> pairs() const
    {
        std::map<int, std::vector<int>> where;
        // Positions count from 1 but Cards from 0, so position 54 reads Cards[53]. Going upwards
        // leaves each list sorted, so entry 0 is the lower position of the pair.
        for (int p = 1; p <= 54; ++p)
            where[GameRules::pictureOf(form->rules().state().Cards[static_cast<std::size_t>(p - 1)])].push_back(p);
        return where;
    }

private slots:
    // Qt Test runs this before each test function and again before each data row, so rows can't
    // influence one another.
    void init()
    {
        form = std::make_unique<TForm1>(QStringLiteral("www.zendavo.de"));
        dialog = new StandInDialog;
        // Setting a parent normally turns a widget into an embedded child. The Dialog flag keeps
        // it a window of its own while the form still owns it.
        dialog->setParent(form.get(), Qt::Dialog);
        form->setScoreDialog(dialog);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The protocol is made behind the board's first frame.
        QTRY_VERIFY(form->findChild<QPlainTextEdit *>(QStringLiteral("Memo1")));
    }
    void cleanup() { form.reset(); }

    // Rectangles are relative to the parent widget, so the image of cell 54 sits at (1, 1) in its
    // panel. The board has 9 columns and 6 rows, 103 pixels apart: cell 46 is the first of row 6,
    // at y = 32 + 5 * 103 = 547.
    void geometry_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("header") << "PanelMenu0" << QRect(0, 0, 929, 25);
        QTest::newRow("cell 1") << "Panel1" << QRect(0, 32, 103, 103);
        QTest::newRow("cell 9") << "Panel9" << QRect(824, 32, 103, 103);
        QTest::newRow("cell 46") << "Panel46" << QRect(0, 547, 103, 103);
        QTest::newRow("cell 54") << "Panel54" << QRect(824, 547, 103, 103);
        QTest::newRow("image in its panel") << "Image54" << QRect(1, 1, 100, 100);
        QTest::newRow("game background") << "BackImage" << QRect(0, 32, 926, 618);
        QTest::newRow("end picture") << "Backimage2" << QRect(0, 32, 926, 618);
        QTest::newRow("protocol panel") << "PanelLog" << QRect(0, 24, 929, 625);
        QTest::newRow("memo") << "Memo1" << QRect(0, 96, 929, 545);
        QTest::newRow("logo") << "Image55" << QRect(792, 0, 133, 61);
    }
    void geometry()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QCOMPARE(child(name.toLatin1())->geometry(), geometry);
    }

    void window()
    {
        QCOMPARE(form->size(), QSize(926, 650));
        // Equal minimum and maximum sizes mean that the user can't resize the window.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QCOMPARE(form->windowTitle(), QStringLiteral("Zendavo Duplora"));
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!child("PanelLog")->isVisible());
        QVERIFY(!child("Backimage2")->isVisible());
    }

    // The cursor column is an int, so the enum values are cast here and the label's cursor shape
    // is cast again for the comparison.
    void headerLabels_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<int>("cursor");
        QTest::newRow("Neues Spiel") << "Label1" << QPoint(8, 8) << "Neues Spiel" << true << int(Qt::PointingHandCursor);
        QTest::newRow("clock") << "Label4" << QPoint(392, 8) << "Zeit: 00:00" << false << int(Qt::ArrowCursor);
        QTest::newRow("attempts") << "Label3" << QPoint(448, 8) << "Versuche: 0" << false << int(Qt::ArrowCursor);
        QTest::newRow("web site") << "Label7" << QPoint(824, 8) << "www.zendavo.de" << false << int(Qt::PointingHandCursor);
    }
    void headerLabels()
    {
        QFETCH(QString, name);
        QFETCH(QPoint, position);
        QFETCH(QString, text);
        QFETCH(bool, bold);
        QFETCH(int, cursor);
        auto *label = static_cast<TextLabel *>(child(name.toLatin1()));
        QCOMPARE(label->pos(), position);
        QCOMPARE(label->text(), text);
        QCOMPARE(label->font().bold(), bold);
        // The label must be exactly as wide as its text, so the area that takes clicks ends where
        // the text ends.
        QCOMPARE(label->width(), QFontMetrics(label->font()).horizontalAdvance(text));
        QCOMPARE(int(label->cursor().shape()), cursor);
        QCOMPARE(label->textColor(), QColor(Qt::black));
    }

    void cursorIsTheClickableFlag()
    {
        QCOMPARE(child("Image1")->cursor().shape(), Qt::PointingHandCursor);
        // Only the image shows the hand. The panel around it, which forms the frame, keeps the
        // arrow even while the card can be clicked.
        QCOMPARE(child("Panel1")->cursor().shape(), Qt::ArrowCursor);
        form->SetClickable(1, false);
        QCOMPARE(child("Image1")->cursor().shape(), Qt::ArrowCursor);
        form->SetClickable(1, true);
        QCOMPARE(child("Image1")->cursor().shape(), Qt::PointingHandCursor);
    }

    void pixelsOfTheFirstFrame()
    {
        const QImage shot = form->grab().toImage();
        QImage back(100, 100, QImage::Format_RGB32);
        back.fill(Qt::white);
        // Picture 0 is the card back. Drawing it here gives the expected pixels from the same
        // source as the form, so the test checks placement and not the artwork itself.
        CardImages::builtIn().draw(back, 0);

        const QColor window(184, 185, 231), frame(44, 71, 115);
        QCOMPARE(pixelAt(shot, 300, 28), window);   // strip between header and board
        QCOMPARE(pixelAt(shot, 300, 12), window);   // header
        QCOMPARE(pixelAt(shot, 300, 0), QColor(Qt::white)); // raised bevel, light edge
        QCOMPARE(pixelAt(shot, 300, 24), QColor(160, 160, 160)); // and its dark edge
        QCOMPARE(pixelAt(shot, 0, 80), frame);      // cell 1, left frame
        QCOMPARE(pixelAt(shot, 50, 32), frame);     // cell 1, top frame
        // The image covers columns 1 to 100 of the 103-pixel panel, which leaves one frame pixel
        // on the left and two, 101 and 102, on the right.
        QCOMPARE(pixelAt(shot, 101, 80), frame);    // cell 1, right frame, two pixels
        QCOMPARE(pixelAt(shot, 102, 80), frame);
        QCOMPARE(pixelAt(shot, 50, 134), frame);    // cell 1, bottom frame
        // The four corner cells are enough to show a wrong column or row step, because any error
        // in the spacing is largest there.
        for (int p : {1, 9, 46, 54}) {
            const QPoint origin = TForm1::panelGeometry(p).topLeft() + QPoint(1, 1);
            for (QPoint at : {QPoint(50, 50), QPoint(10, 80), QPoint(99, 0)})
                QCOMPARE(pixelAt(shot, origin.x() + at.x(), origin.y() + at.y()), back.pixelColor(at));
        }
    }

    // The cells start out sharing one bitmap; a face drawn in one must not show in another.
    void aFaceInOneCellLeavesTheOtherCellsBacks()
    {
        const auto bitmapOf = [this](int position) {
            return form->findChild<CellImage *>(QStringLiteral("Image%1").arg(position))->grab().toImage();
        };
        // The reference comes from cell 2 before anything is drawn in a cell, so it shows the
        // untouched back.
        const QImage back = bitmapOf(2);
        form->ShowPicture(1, 5);
        QVERIFY(bitmapOf(1) != back);
        for (int p = 2; p <= 54; ++p)
            QVERIFY2(bitmapOf(p) == back, qPrintable(QString::number(p)));
        // Puts the back into cell 1 again and a face into cell 2, so the check also covers a cell
        // that has been redrawn once. Cell 3 was never drawn to and must still match the
        // reference.
        form->ShowPicture(1, 0);
        form->ShowPicture(2, 7);
        QVERIFY(bitmapOf(1) != bitmapOf(2));
        QCOMPARE(bitmapOf(3), back);
    }

    void firstActivationSetsUpTheGameOnce()
    {
        QCOMPARE(protocol().mid(0, 2), (QStringList{"Protokoll (STRG + P)", "^^^^^^^^^"}));
        QVERIFY(protocol().at(2).startsWith(QStringLiteral("> Auflösung: ")));
        QCOMPARE(protocol().at(3), QStringLiteral("> ZD-Duplora Version 1.0 gestartet"));
        form->hide();
        form->show();
        QCOMPARE(protocol().size(), 4);
    }

    void clicksByWindowCoordinates()
    {
        click(1);
        QCOMPARE(form->rules().state().TurnedCount, 1);
        QVERIFY(!form->rules().isClickable(1));
        QVERIFY(protocol().contains(QStringLiteral("> Spiel gestartet")));

        // The frame of a cell is not the card.
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, TForm1::panelGeometry(2).topLeft() + QPoint(0, 50));
        // Offsets 0 and 102 are the outermost columns of the panel. Cell 2 starts at x = 103, so
        // the two clicks land at x = 103 and x = 205, both at y = 82.
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, TForm1::panelGeometry(2).topLeft() + QPoint(102, 50));
        QCOMPARE(form->rules().state().TurnedCount, 1);
        QVERIFY(form->rules().isClickable(2));
    }

    void clickOnARemovedCellDoesNothing()
    {
        const auto where = pairs();
        const int a = where.at(1)[0], b = where.at(1)[1];
        click(a);
        click(b);
        form->Timer3Timer();
        QVERIFY(!child(qPrintable(QStringLiteral("Panel%1").arg(a)))->isVisible());
        // This is a copy, not a reference, so it keeps the counters from before the click.
        const auto before = form->rules().state();
        click(a);
        QCOMPARE(form->rules().state().TurnedCount, before.TurnedCount);
        QCOMPARE(form->rules().state().Attempts, before.Attempts);
        // The background shows through the freed square.
        QVERIFY(form->childAt(cellCentre(a)) == child("BackImage") || form->childAt(cellCentre(a)) == nullptr);
    }

    void wholeGamePlayedWithTheMouse()
    {
        const auto where = pairs();
        // The map runs through the pictures in rising order, so picture 27 is the last pair. Its
        // timer step is held back to look at the state between the last match and the end of the
        // game.
        for (const auto &[picture, positions] : where) {
            click(positions[0]);
            click(positions[1]);
            if (picture < 27)
                form->Timer3Timer(); // the two-second wait, without waiting
        }
        // The last match alone stops Timer2 and writes the closing line. The dialog and the end
        // picture wait for the timer step below.
        QVERIFY(!form->IsTimerRunning(GameTimer::Timer2));
        // Each pair is found at the first try, so 27 pairs take 27 attempts.
        QCOMPARE(static_cast<TextLabel *>(child("Label3"))->text(), QStringLiteral("Versuche: 27"));
        QCOMPARE(protocol().last(), QStringLiteral("> Spiel mit 27 Versuchen beendet"));
        QCOMPARE(dialog->opened, 0);

        form->Timer3Timer();

        QCOMPARE(dialog->opened, 1);
        QVERIFY(child("Backimage2")->isVisible());
        QVERIFY(!child("BackImage")->isVisible());
        for (int p = 1; p <= 54; ++p)
            QVERIFY(!child(qPrintable(QStringLiteral("Panel%1").arg(p)))->isVisible());
        // The end picture covers the whole board.
        const QImage shot = form->grab().toImage();
        const QImage end = form->findChild<PictureBox *>(QStringLiteral("Backimage2"))->grab().toImage();
        // QImage's comparison depends on the pixel format, so the end picture is converted to that
        // of the window shot first. The copied area is the board: 926 by 618 pixels below y = 32.
        QCOMPARE(shot.copy(0, 32, 926, 618), end.convertToFormat(shot.format()));
    }

    // Each entry in modifierLists is one key press with those modifiers. The shown column gives
    // the result for a panel that starts hidden.
    void ctrlP_data()
    {
        QTest::addColumn<QList<int>>("modifierLists");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("inMemo");
        QTest::addColumn<bool>("shown");
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("Ctrl+P shows") << QList<int>{ctrl} << int(Qt::Key_P) << false << true;
        QTest::newRow("Ctrl+P twice hides") << QList<int>{ctrl, ctrl} << int(Qt::Key_P) << false << false;
        QTest::newRow("P alone") << QList<int>{0} << int(Qt::Key_P) << false << false;
        QTest::newRow("Ctrl+Shift+P") << QList<int>{ctrl | Qt::ShiftModifier} << int(Qt::Key_P) << false << false;
        QTest::newRow("Ctrl+Alt+P") << QList<int>{ctrl | Qt::AltModifier} << int(Qt::Key_P) << false << false;
        QTest::newRow("Ctrl alone") << QList<int>{ctrl} << int(Qt::Key_Control) << false << false;
        QTest::newRow("Ctrl+O") << QList<int>{ctrl} << int(Qt::Key_O) << false << false;
        QTest::newRow("Ctrl+P three times, in the memo") << QList<int>{ctrl, ctrl, ctrl} << int(Qt::Key_P) << true << true;
    }
    void ctrlP()
    {
        QFETCH(QList<int>, modifierLists);
        QFETCH(int, key);
        QFETCH(bool, inMemo);
        QFETCH(bool, shown);
        auto *memo = child("Memo1");
        QWidget *target = form.get();
        if (inMemo) {
            child("PanelLog")->show();
            QApplication::setActiveWindow(form.get());
            memo->setFocus();
            QTRY_VERIFY(memo->hasFocus());
            target = memo;
            // With the memo focused the panel starts visible, so the expected result turns round.
            // Three presses go hidden, visible, hidden, and the row's true becomes false.
            shown = !shown;
        }
        bool repeat = false;
        for (int modifiers : modifierLists) {
            // Held down, the key repeats: each repeated press toggles again.
            QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers),
                            key == Qt::Key_P ? QStringLiteral("p") : QString(), repeat);
            // Sent straight to the target, since keyClick can't mark a press as an automatic
            // repeat. With the memo as target this also shows that the text field doesn't swallow
            // the shortcut.
            QApplication::sendEvent(target, &press);
            repeat = true;
        }
        QCOMPARE(child("PanelLog")->isVisible(), shown);
    }

    void linesAddedWhileHiddenAreThereWithTheNewestInView()
    {
        for (int i = 0; i < 100; ++i)
            form->AddToProtocol(QStringLiteral("Zeile %1").arg(i));
        form->AddToProtocol(QString());
        form->AddToProtocol(QStringLiteral("erste\r\nzweite\r\ndritte"));
        QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
        QVERIFY(child("PanelLog")->isVisible());

        const QStringList lines = protocol();
        // The four start lines take indexes 0 to 3, so entry i is at index i + 4 and "Zeile 99" at
        // 103.
        QCOMPARE(lines.at(4), QStringLiteral("> Zeile 0"));
        QCOMPARE(lines.at(103), QStringLiteral("> Zeile 99"));
        // An empty entry still makes a line of its own, made up of the prefix alone.
        QCOMPARE(lines.at(104), QStringLiteral("> "));
        // A Windows line end splits the entry like a plain one and leaves no stray carriage
        // return. Only the first line of an entry gets the prefix.
        QCOMPARE(lines.mid(105), (QStringList{"> erste", "zweite", "dritte"}));
        auto *memo = form->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));
        QTRY_COMPARE(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
        QVERIFY(memo->verticalScrollBar()->maximum() > 0);
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    }

    // The memo holds long entries as paragraphs of many lines (see Unit1.cpp);
    // each line still shows, selects and copies as a line of its own.
    void entryOfManyLinesShowsAndCopiesLineByLine()
    {
        QStringList answer;
        for (int i = 0; i < 200; ++i)
            answer << QStringLiteral("Zeile %1").arg(i);
        form->AddToProtocol(answer.join(u'\n'));
        QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
        auto *memo = form->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"));

        const QStringList expected = QStringList{"> Zeile 0"} + answer.mid(1);
        QCOMPARE(protocol().mid(4), expected);
        memo->selectAll();
        memo->copy();
        QCOMPARE(QGuiApplication::clipboard()->text().split(u'\n').mid(4), expected);
        int linesOnScreen = 0;
        // The four start lines are one paragraph each, so the long entry begins at paragraph 4.
        // The loop adds up lines over however many paragraphs the entry was divided into.
        for (QTextBlock block = memo->document()->findBlockByNumber(4); block.isValid(); block = block.next()) {
            // The plain text layout works out a paragraph only when asked. Without this call,
            // paragraphs outside the view could report no lines.
            memo->document()->documentLayout()->blockBoundingRect(block); // lays the paragraph out
            linesOnScreen += block.layout()->lineCount();
        }
        QCOMPARE(linesOnScreen, 200);
        QTRY_COMPARE(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
    }

    void protocolPanelCoversTheBoardButNotTheLabels()
    {
        QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
        // The point is at y = 83, in the part of the panel above the memo. It may hit an unnamed
        // child there, in which case the parent's name is compared.
        QCOMPARE(form->childAt(cellCentre(1))->objectName().isEmpty() ? form->childAt(cellCentre(1))->parentWidget()->objectName()
                                                                      : form->childAt(cellCentre(1))->objectName(),
                 QStringLiteral("PanelLog"));
        click(1);
        QCOMPARE(form->rules().state().TurnedCount, 0);
        // The labels start at y = 8 and the protocol panel at y = 24, so "Neues Spiel" and the web
        // link can still be reached while the protocol is open.
        QCOMPARE(form->childAt(QPoint(10, 12))->objectName(), QStringLiteral("Label1"));
        QCOMPARE(form->childAt(QPoint(830, 12))->objectName(), QStringLiteral("Label7"));
    }

    void keyboardStartsOnTheFirstCellUnmarked()
    {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QCOMPARE(focusedCell(), 1);
        QVERIFY(!marked(1));
        key(Qt::Key_Right);
        QCOMPARE(focusedCell(), 2);
        QVERIFY(marked(2));
        QVERIFY(!marked(1));
        // The next mouse press anywhere in the window takes the mark away.
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, QPoint(300, 28));
        // The click lands between header and board, so it turns no card. It takes away only the
        // mark; the focus stays on cell 2, and the next arrow key goes on from there.
        QVERIFY(!marked(2));
        QCOMPARE(focusedCell(), 2);
        key(Qt::Key_Down);
        // One row down is nine positions further: 2 + 9 = 11.
        QCOMPARE(focusedCell(), 11);
        QVERIFY(marked(11));
    }

    // The mark reads on the card back, on a face and over the gold and pale rims alike.
    void focusMarkShowsOnBackAndFace()
    {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        key(Qt::Key_Home);
        QVERIFY(marked(1));
        key(Qt::Key_Space);
        QVERIFY(marked(1));
        QCOMPARE(form->rules().state().TurnedCount, 1);
        // The mark lies over the picture: the cell's own bitmap keeps the face.
        const auto *cell = form->findChild<CellImage *>(QStringLiteral("Image1"));
        // The same pixel is black in the grabbed widget but not in the stored bitmap, which proves
        // that the mark is painted on top and not drawn into the picture.
        QVERIFY(cell->bitmap().pixelColor(0, 50) != QColor(Qt::black));
    }

    void spaceAndEnterTurnTheFocusedCardAsAClickDoes_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void spaceAndEnterTurnTheFocusedCardAsAClickDoes()
    {
        QFETCH(int, key);
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        keyTo(7);
        // The fetched value hides the helper of the same name inside this function, hence the
        // explicit this.
        this->key(key);
        QCOMPARE(form->rules().state().TurnedCount, 1);
        QCOMPARE(form->rules().state().FirstPosition, 7);
        QVERIFY(!form->rules().isClickable(7));
        QVERIFY(protocol().contains(QStringLiteral("> Spiel gestartet")));
        // A face-up card stays as it is, as under a click.
        this->key(key);
        QCOMPARE(form->rules().state().TurnedCount, 1);
    }

    // A held key is one press, as a held mouse button is one click.
    void aHeldKeyTurnsOneCard()
    {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Uses two matching cards, so that a repeat wrongly taken as a press would turn the second
        // card and change the count.
        const auto where = pairs();
        keyTo(where.at(1)[0]);
        key(Qt::Key_Space);
        keyTo(where.at(1)[1]);
        QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
        // Only a hand-made event can carry the repeat flag. It goes to the focused cell directly,
        // where keyTo() has just put the keyboard.
        QApplication::sendEvent(QApplication::focusWidget(), &repeated);
        QCOMPARE(form->rules().state().TurnedCount, 1);
    }

    void homeAndEndSkipRemovedCells()
    {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        const auto where = pairs();
        const int first = GameRules::pictureOf(form->rules().state().Cards[0]);
        const int last = GameRules::pictureOf(form->rules().state().Cards[53]);
        hidePair(first);
        // When the first and last cell hold the same picture, the first call has already removed
        // both, and a second call would act on a removed pair.
        if (last != first)
            hidePair(last);
        std::vector<int> left;
        for (int p = 1; p <= 54; ++p)
            if (child(qPrintable(QStringLiteral("Panel%1").arg(p)))->isVisible())
                left.push_back(p);
        key(Qt::Key_Home);
        QCOMPARE(focusedCell(), left.front());
        key(Qt::Key_End);
        QCOMPARE(focusedCell(), left.back());
        // Moving right from the last remaining cell wraps round to the first remaining one, and
        // moving left from there wraps back.
        key(Qt::Key_Right);
        QCOMPARE(focusedCell(), left.front());
        key(Qt::Key_Left);
        QCOMPARE(focusedCell(), left.back());
    }

    // A removed cell hands the keyboard to the next cell still on the board.
    void removingTheFocusedCellMovesTheKeyboardOn()
    {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        const auto where = pairs();
        const int a = where.at(4)[0], b = where.at(4)[1];
        keyTo(a);
        key(Qt::Key_Space);
        keyTo(b);
        key(Qt::Key_Space);
        form->Timer3Timer();
        // The next position after b, with 54 followed by 1. If the pair is at 1 and 54, then 54 %
        // 54 + 1 gives 1, which is removed too, so the loop moves on to 2.
        int expected = b % 54 + 1;
        while (expected == a || expected == b)
            expected = expected % 54 + 1;
        QCOMPARE(focusedCell(), expected);
        QVERIFY(marked(expected));
    }

    void tabGoesRoundNeuesSpielTheWebLinkAndTheBoard()
    {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        keyTo(5);
        // The whole board is a single stop in the tab order and remembers its cell, so Tab comes
        // back to cell 5 and not to cell 1.
        const QStringList expected{"Label1", "Label7", "Image5", "Label1"};
        for (const QString &name : expected) {
            key(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), name);
        }
        key(Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Image5"));
        // From a link, an arrow key brings the keyboard back to its cell.
        key(Qt::Key_Tab);
        key(Qt::Key_Down);
        // The first arrow key only returns to the remembered cell. It doesn't move on, which would
        // have given cell 14.
        QCOMPARE(focusedCell(), 5);
    }

    void enterOnTheWebLinkOpensTheSite()
    {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        UrlRecorder recorder;
        // Sends http addresses to the recorder's "open" slot, so the test starts no browser and
        // can look at what was requested.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        key(Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Label7"));
        key(Qt::Key_Return);
        key(Qt::Key_Space);
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // Enter and Space each open the site once.
        QCOMPARE(recorder.opened.size(), 2);
        QCOMPARE(recorder.opened.first(), QUrl(QStringLiteral("http://www.zendavo.de")));
    }

    // The protocol covers the board: the keys turn no card there, as the mouse can't.
    void noCardTurnsByKeyWhileTheProtocolCoversTheBoard()
    {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        key(Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("Memo1"));
        // These keys would move the focus or turn a card if the board still received them. Here
        // they go to the memo.
        for (int k : {Qt::Key_Space, Qt::Key_Right, Qt::Key_Return, Qt::Key_Down, Qt::Key_End})
            key(k);
        QCOMPARE(form->rules().state().TurnedCount, 0);
        QCOMPARE(focusedCell(), 0);
        key(Qt::Key_P, Qt::ControlModifier);
        // Closing the protocol gives the keyboard back to the cell that had it before, without a
        // click or another key.
        QCOMPARE(focusedCell(), 1);
        key(Qt::Key_Space);
        QCOMPARE(form->rules().state().TurnedCount, 1);
    }

    void wholeGamePlayedWithTheKeyboard()
    {
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        const auto where = pairs();
        for (const auto &[picture, positions] : where) {
            keyTo(positions[0]);
            key(Qt::Key_Space);
            keyTo(positions[1]);
            // The second card is turned with Enter and the first with Space, so both keys are used
            // in each attempt.
            key(Qt::Key_Return);
            if (picture < 27)
                form->Timer3Timer();
        }
        QCOMPARE(static_cast<TextLabel *>(child("Label3"))->text(), QStringLiteral("Versuche: 27"));
        QCOMPARE(protocol().last(), QStringLiteral("> Spiel mit 27 Versuchen beendet"));
        form->Timer3Timer();
        QCOMPARE(dialog->opened, 1);
        // No cell is left: the keyboard waits on "Neues Spiel".
        QVERIFY(form->focusWidget());
        // Asks the form for its own focus widget and not the application, so the answer holds even
        // if the window isn't active again after the dialog has closed.
        QCOMPARE(form->focusWidget()->objectName(), QStringLiteral("Label1"));
    }

    void webSiteLinkOpensTheSite()
    {
        UrlRecorder recorder;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
        // The web link starts at (824, 8), so this point lies inside its text.
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, QPoint(830, 12));
        // Removed before the comparison, because a failed check leaves the function at once and
        // would skip this line.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("http://www.zendavo.de"))}));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included here,
// after the class.
DUPLORA_TEST_MAIN(Unit1Test)
#include "Unit1Test.moc"
