/*
 * Checks the parts the user interface is built from, one at a time and without a game form.
 * Exceptions thrown in a click or a timer tick travel to the program's own application object,
 * which the test main supplies, and a ModalSeen started beforehand catches the box that results.
 * The drawing rules are first tried on a small synthetic strip with known colours; the embedded
 * pictures are then compared with the asset files they are made from. Functions ending in _data
 * supply the rows for the test of the same name.
 */
#include "ArtPixels.h"
#include "CardImages.h"
#include "ErrorBox.h"
#include "Fonts.h"
#include "ModalWatcher.h"
#include "QtTestMain.h"
#include "Widgets.h"
#include "WindowTimer.h"

#include <QFontMetrics>
#include <QSignalSpy>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A widget whose click handler fails.
class ThrowingWidget : public QWidget {
protected:
    // The text has no full stop, so the box test also sees the one that is added.
    void mouseReleaseEvent(QMouseEvent *) override { throw std::runtime_error("Karte klemmt"); }
};

// A strip with two pictures of plain colour and a few transparent pixels.
struct SyntheticSet {
    // Four columns and eight rows of 100 pixel cells, the layout in which picture n sits at column
    // n % 4 and row n / 4.
    QImage strip{400, 800, QImage::Format_RGB32};
    QImage mask{400, 800, QImage::Format_Mono};
    SyntheticSet()
    {
        strip.fill(Qt::black);
        // A mask bit of 0 means the picture's pixel is drawn, 1 that what lies beneath stays.
        mask.fill(0);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                strip.setPixel(x, y, qRgb(200, 0, 0));       // picture 0: red
                strip.setPixel(100 + x, y, qRgb(0, 200, 0)); // picture 1: green
            }
        mask.setPixel(0, 99, 1); // picture 0: its bottom-left pixel
        mask.setPixel(5, 5, 1);
        // A different place than picture 0's, so a draw with the wrong picture's mask shows up.
        mask.setPixel(100 + 7, 7, 1); // picture 1
    }
};

} // namespace

class UiPartsTest : public QObject {
    Q_OBJECT

private slots:
    // A last letter or digit gets a full stop, also one outside ASCII such as ß; existing
    // punctuation and the empty text stay as they are.
    void fullStopRule_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "abc" << "abc.";
        QTest::newRow("full stop") << "abc." << "abc.";
        QTest::newRow("exclamation mark") << "abc!" << "abc!";
        QTest::newRow("digit") << "x5" << "x5.";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("umlaut") << "Grüß" << "Grüß.";
    }
    void fullStopRule()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(withFullStop(message), shown);
    }

    void exceptionInAClickShowsTheDefaultBoxAndTheLoopGoesOn()
    {
        ThrowingWidget widget;
        widget.resize(50, 50);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        ModalSeen seen;
        // Started before the click, because the box holds mouseClick until the watch closes it;
        // that is why the checks can follow without waiting.
        closeNextModal(seen);

        QTest::mouseClick(&widget, Qt::LeftButton);

        QVERIFY(seen.seen);
        QCOMPARE(seen.windowTitle, QStringLiteral("Duplora - Zendavo"));
        QCOMPARE(seen.text, QStringLiteral("Karte klemmt."));
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QStringList{QStringLiteral("OK")});
        // The loop still runs and delivers further events.
        bool later = false;
        QTimer::singleShot(0, [&] { later = true; });
        QTRY_VERIFY(later);
    }

    void exceptionInATimerTickShowsTheBoxAndTheTimerGoesOn()
    {
        int ticks = 0;
        WindowTimer timer(20ms, [&] {
            // Throws in the first tick only, so a second tick proves that the timer outlived the
            // exception.
            if (++ticks == 1)
                throw std::runtime_error("Uhr steht");
        }, nullptr);
        ModalSeen seen;
        closeNextModal(seen);
        timer.start();
        QTRY_VERIFY(seen.seen);
        QCOMPARE(seen.text, QStringLiteral("Uhr steht."));
        QTRY_VERIFY(ticks >= 2);
    }

    void startingARunningTimerDoesNotRestartItsInterval()
    {
        // Timers that are due are served in the order of their due times, so
        // this holds however late the loop gets to them.
        int ticks = 0;
        WindowTimer timer(100ms, [&] { ++ticks; }, nullptr);
        timer.start();
        // The first start makes the tick due at 100 ms. Had this second start at 60 begun a new
        // interval, it would be due at 160 and the count taken at 130 would be 0, not 1.
        QTimer::singleShot(60, Qt::PreciseTimer, [&] { timer.start(); });
        // -1 means the count has not been taken yet, which 0 could not show.
        int ticksAtReference = -1;
        QTimer::singleShot(130, Qt::PreciseTimer, [&] { ticksAtReference = ticks; });
        QTRY_VERIFY(ticksAtReference >= 0);
        QCOMPARE(ticksAtReference, 1);
        QVERIFY(timer.isRunning());
        timer.stop();
        QVERIFY(!timer.isRunning());
    }

    void maskedDrawingKeepsWhatLiesBeneathTransparentPixels()
    {
        const SyntheticSet synthetic;
        const CardImages set(synthetic.strip, synthetic.mask);
        QImage bitmap(100, 100, QImage::Format_RGB32);
        bitmap.fill(Qt::white);

        set.draw(bitmap, 0); // back over a fresh white bitmap
        QCOMPARE(bitmap.pixel(50, 50), qRgb(200, 0, 0));
        QCOMPARE(bitmap.pixel(5, 5), qRgb(255, 255, 255));
        QCOMPARE(bitmap.pixel(0, 99), qRgb(255, 255, 255));

        set.draw(bitmap, 1); // face over the back
        QCOMPARE(bitmap.pixel(50, 50), qRgb(0, 200, 0));
        // Masked in picture 1: the red of the back stays, while (5, 5) is masked only in the back
        // and turns green.
        QCOMPARE(bitmap.pixel(7, 7), qRgb(200, 0, 0));
        QCOMPARE(bitmap.pixel(5, 5), qRgb(0, 200, 0));

        set.draw(bitmap, 0); // back over the face
        QCOMPARE(bitmap.pixel(7, 7), qRgb(200, 0, 0));
        // The back's own mask spares this pixel and the next, so the green of the face drawn
        // before remains.
        QCOMPARE(bitmap.pixel(5, 5), qRgb(0, 200, 0));
        QCOMPARE(bitmap.pixel(0, 99), qRgb(0, 200, 0));
    }

    void cellBitmapStartsWhite()
    {
        QWidget parent;
        CellImage image(QStringLiteral("Image1"), &parent);
        image.resize(100, 100);
        QVERIFY(image.bitmap().size() == QSize(100, 100));
        QCOMPARE(image.bitmap().pixel(0, 0), qRgb(255, 255, 255));
    }

    void builtInSetHasAllPictures()
    {
        QImage white(100, 100, QImage::Format_RGB32);
        white.fill(Qt::white);
        QList<QImage> drawn;
        for (int picture = 0; picture < CardImages::Count; ++picture) {
            QImage bitmap = white;
            CardImages::builtIn().draw(bitmap, picture);
            // Catches a picture that draws nothing and one that repeats an earlier one.
            QVERIFY2(bitmap != white && !drawn.contains(bitmap), qPrintable(QString::number(picture)));
            drawn << bitmap;
        }
        // 27 is column 27 % 4 = 3 and row 27 / 4 = 6, so its corner lies at (300, 600).
        QCOMPARE(CardImages::sourceRect(27), QRect(300, 600, 100, 100));
        QCOMPARE(CardImages::sourceRect(5), QRect(100, 100, 100, 100));
    }

    // Guards the build step that embeds the card pixels: byte order, mask sense, size.
    void builtInSetDrawsTheStripThroughItsMask()
    {
        const CardImages fromFiles(QImage(QStringLiteral(DUPLORA_ASSETS_DIR "/cards.png")),
                                   QImage(QStringLiteral(DUPLORA_ASSETS_DIR "/cards-mask.png")));
        // One colour would not do: a white pixel wrongly masked looks right over white, and a
        // black one does the same over black.
        for (const QColor beneath : {QColor(Qt::white), QColor(Qt::black)}) {
            for (int picture = 0; picture < CardImages::Count; ++picture) {
                QImage expected(100, 100, QImage::Format_RGB32), drawn(100, 100, QImage::Format_RGB32);
                expected.fill(beneath);
                drawn.fill(beneath);
                fromFiles.draw(expected, picture);
                CardImages::builtIn().draw(drawn, picture);
                QVERIFY2(drawn == expected, qPrintable(QString::number(picture)));
            }
        }
    }

    // The faces are transparent in their corners, and only there: over the card back,
    // which every face is drawn over in a game, a face looks exactly as the opaque
    // picture in the strip, at every scale the art is drawn for.
    void facesAreTransparentOnlyWhereTheBackLooksTheSame_data()
    {
        QTest::addColumn<int>("scale");
        QTest::newRow("1x") << 1;
        QTest::newRow("2x") << 2;
        QTest::newRow("3x") << 3;
    }
    void facesAreTransparentOnlyWhereTheBackLooksTheSame()
    {
        QFETCH(int, scale);
        // The file for scale 1 has no suffix, those for 2 and 3 end in @2x and @3x.
        const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
        const QImage strip = QImage(QStringLiteral(DUPLORA_ASSETS_DIR "/cards%1.png").arg(suffix))
                                 .convertToFormat(QImage::Format_RGB32);
        const CardImages &set = CardImages::builtIn(scale);
        const int side = 100 * scale;
        QCOMPARE(set.side(), side);
        for (int picture = 1; picture < CardImages::Count; ++picture) {
            QImage overBack = set.blankBitmap(), overWhite = set.blankBitmap();
            set.draw(overBack, 0);
            set.draw(overBack, picture);
            set.draw(overWhite, picture);
            // Operators run from left to right: picture 5 at scale 2 gives column 1, row 1, hence
            // a corner at (200, 200).
            const QImage opaque = strip.copy(picture % 4 * side, picture / 4 * side, side, side);
            QVERIFY2(overBack.convertToFormat(QImage::Format_RGB32) == opaque, qPrintable(QString::number(picture)));
            // Over white the corner shows white, the middle the face.
            QCOMPARE(overWhite.pixel(0, 0), qRgb(255, 255, 255));
            QCOMPARE(overWhite.pixel(side - 1, side - 1), qRgb(255, 255, 255));
            // Halfway along the top edge and two art pixels down, a place where a face must
            // already be opaque.
            QCOMPARE(overWhite.pixel(side / 2, 2 * scale), opaque.pixel(side / 2, 2 * scale));
        }
        // The back is opaque: it is drawn first, over the cell's white bitmap.
        QImage back = set.blankBitmap();
        set.draw(back, 0);
        // Comparing images also compares their formats, hence the conversion.
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), strip.copy(0, 0, side, side));
    }

    // Between the scales the art is drawn for, the set is the next larger one
    // scaled down, its mask still one bit: a face over the back keeps the back's
    // corner, over white the corner is white.
    void setForAFractionalRatioIsScaledDownWithAOneBitMask_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<int>("side");
        QTest::newRow("1.25") << 1.25 << 125;
        QTest::newRow("1.5") << 1.5 << 150;
        QTest::newRow("2.5") << 2.5 << 250;
        QTest::newRow("4, beyond the art") << 4.0 << 400;
    }
    void setForAFractionalRatioIsScaledDownWithAOneBitMask()
    {
        QFETCH(qreal, ratio);
        QFETCH(int, side);
        const CardImages &set = CardImages::builtIn(ratio);
        QCOMPARE(set.side(), side);
        // Same address: a second request for a ratio returns the set made before, not a new one.
        QCOMPARE(&CardImages::builtIn(ratio), &set);
        QImage bitmap = set.blankBitmap();
        QCOMPARE(bitmap.size(), QSize(side, side));
        QCOMPARE(bitmap.devicePixelRatio(), ratio);
        set.draw(bitmap, 5);
        QCOMPARE(bitmap.pixel(0, 0), qRgb(255, 255, 255));
        QVERIFY(bitmap.pixel(side / 2, side / 2) != qRgb(255, 255, 255));
        // The back is drawn to learn its corner colour; the face then has to leave that exactly as
        // it is, which a blended mask edge would not.
        set.draw(bitmap, 0);
        const QRgb backCorner = bitmap.pixel(0, 0);
        set.draw(bitmap, 5);
        QCOMPARE(bitmap.pixel(0, 0), backCorner);
    }

    void faceNamesAreTheArtsTable()
    {
        QCOMPARE(CardImages::faceName(1), QStringLiteral("Apfel"));
        QCOMPARE(CardImages::faceName(23), QStringLiteral("Schneemann"));
        QCOMPARE(CardImages::faceName(27), QStringLiteral("Teddybär"));
        // Picture 0 is the back, which has no name.
        QCOMPARE(CardImages::faceName(0), QString());
    }

    // Guards the build step that embeds the icons: byte order, alpha, order of the sizes.
    void builtInIconsAreTheIconFiles()
    {
        for (int size : ArtPixels::IconSizes) {
            const QImage file(QStringLiteral(DUPLORA_ASSETS_DIR "/icons/duplora-%1.png").arg(size));
            // ARGB32 keeps the alpha, so transparency is compared along with colour.
            QVERIFY2(ArtPixels::icon(size) == file.convertToFormat(QImage::Format_ARGB32), qPrintable(QString::number(size)));
        }
    }

    // A box under opaque widgets, as the game background is under the cells at
    // the start, must not load its picture before any of it can be seen.
    void pictureBoxLoadsItsPictureWhenFirstSeen()
    {
        QWidget window;
        window.resize(200, 100);
        auto *box = new PictureBox(QStringLiteral("Box"), QRect(0, 0, 200, 100), &window);
        int loads = 0;
        box->setPictureLoader([&loads](qreal) {
            ++loads;
            QImage picture(200, 100, QImage::Format_RGB32);
            picture.fill(Qt::red);
            return picture;
        });
        // Created after the box, so it lies above it; the filled background makes it opaque, and
        // Qt then need not paint what it hides.
        auto *cover = new QWidget(&window);
        cover->setGeometry(0, 0, 200, 100);
        cover->setAutoFillBackground(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Delivers paints still waiting, or the count of 0 would prove little.
        QCoreApplication::processEvents();
        QCOMPARE(loads, 0);

        cover->hide();
        const QImage shot = window.grab().toImage();
        QCOMPARE(loads, 1);
        QCOMPARE(shot.pixelColor(100, 50), QColor(Qt::red));
        // Paints once more: the loaded picture must be reused.
        box->grab();
        QCOMPARE(loads, 1);
    }

    void backgroundPlacement_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("placed");
        QTest::newRow("the box's own size") << QSize(926, 618) << QRect(0, 0, 926, 618);
        QTest::newRow("half size grows") << QSize(463, 309) << QRect(0, 0, 926, 618);
        // Pictures are scaled to fit and centred: a square becomes 618 high and wide, leaving (926
        // - 618) / 2 = 154 on the left.
        QTest::newRow("square") << QSize(100, 100) << QRect(154, 0, 618, 618);
        // 926 / 2000 of 500 is 231.5, cut to 231; the top is (618 - 231) / 2 = 193.5, cut to 193.
        QTest::newRow("wide") << QSize(2000, 500) << QRect(0, 193, 926, 231);
        QTest::newRow("one pixel") << QSize(1, 1) << QRect(154, 0, 618, 618);
        // A picture with no size has no ratio to keep and gives a null rectangle.
        QTest::newRow("empty") << QSize(0, 0) << QRect();
    }
    void backgroundPlacement()
    {
        QFETCH(QSize, picture);
        QFETCH(QRect, placed);
        QCOMPARE(PictureBox::fittedRect(picture, QSize(926, 618)), placed);
    }

    void uiFontIsElevenPixelsOnAThirteenPixelLine()
    {
        QCOMPARE(QFontMetrics(uiFont()).height(), 13);
        // QFontInfo tells the font really used, so a replacement for a missing font fails here.
        QCOMPARE(QFontInfo(uiFont()).family(), QStringLiteral("DejaVu Sans Condensed"));
        QCOMPARE(QFontInfo(monoFont()).family(), QStringLiteral("Liberation Mono"));
        QVERIFY(QFontInfo(monoFont()).fixedPitch());
    }

    void labelIsExactlyAsWideAsItsText()
    {
        QWidget parent;
        TextLabel label(QStringLiteral("Label4"), QStringLiteral("Zeit: 00:00"), uiFont(), &parent);
        label.move(392, 8);
        const int narrow = label.width();
        QCOMPARE(narrow, QFontMetrics(uiFont()).horizontalAdvance(QStringLiteral("Zeit: 00:00")));
        label.setText(QStringLiteral("Zeit: 100:00"));
        QVERIFY(label.width() > narrow);
        // Growth goes to the right; the top left corner stays.
        QCOMPARE(label.pos(), QPoint(392, 8));
        QCOMPARE(label.height(), 13);
    }
};

DUPLORA_TEST_MAIN(UiPartsTest)
#include "UiPartsTest.moc"
