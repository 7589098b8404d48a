/*
 * Runs decodeJpeg over the shipped pictures and over damaged copies of one of them. Good files are
 * checked for size and pixel format, and the logo also against Qt's own reader as a second
 * opinion. Bad input must end in a JpegError whose text says something useful, not in a partly
 * filled image.
 */
#include "JpegDecoder.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

QByteArray readAsset(const char *name)
{
    QFile file(QStringLiteral(DUPLORA_ASSETS_DIR "/") + QLatin1String(name));
    // A missing file fails the test here but does not stop it: the caller then gets an empty
    // array, which decodeJpeg answers with a JpegError.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

} // namespace

TEST(JpegDecoder, shippedPicturesDecodeToTheirSizes)
{
    const struct {
        const char *name;
        QSize size;
    } cases[] = {
        {"background.jpg", {926, 618}},
        {"end.jpg", {926, 618}},
        {"logo.jpg", {133, 61}},
    };
    for (const auto &c : cases) {
        const QImage image = decodeJpeg(readAsset(c.name));
        EXPECT_EQ(image.size(), c.size) << c.name;
        EXPECT_EQ(image.format(), QImage::Format_RGB888) << c.name;
    }
}

TEST(JpegDecoder, decodesTheSameColoursAsQt)
{
    // The logo is small and baseline; Qt's own reader must agree closely.
    const QByteArray file = readAsset("logo.jpg");
    const QImage ours = decodeJpeg(file);
    const QImage qts = QImage::fromData(file, "JPG").convertToFormat(QImage::Format_RGB888);
    // Qt reads JPEG through a plugin that may not be installed; without it there is nothing to
    // compare with.
    if (qts.isNull())
        GTEST_SKIP() << "Qt has no JPEG reader here";
    ASSERT_EQ(ours.size(), qts.size());
    // Every seventh pixel each way is enough: 19 columns by 9 rows of the 133 x 61 logo.
    for (int y = 0; y < ours.height(); y += 7)
        for (int x = 0; x < ours.width(); x += 7) {
            const QColor a = ours.pixelColor(x, y), b = qts.pixelColor(x, y);
            // Two correct decoders may round differently, hence 2 steps of leeway per channel.
            EXPECT_NEAR(a.red(), b.red(), 2);
            EXPECT_NEAR(a.green(), b.green(), 2);
            EXPECT_NEAR(a.blue(), b.blue(), 2);
        }
}

TEST(JpegDecoder, brokenFilesAreErrors)
{
    // Most cases are cut from one good file, so the missing tail is the only thing wrong with
    // them; the last loses just the two bytes of the end marker.
    const QByteArray whole = readAsset("background.jpg");
    const struct {
        const char *name;
        QByteArray file;
    } cases[] = {
        {"empty", {}},
        {"not a JPEG", QByteArray("GIF89a this is not a JPEG at all")},
        {"only the start marker", whole.left(2)},
        {"truncated progressive scan", whole.left(whole.size() / 2)},
        {"truncated header", whole.left(100)},
        {"end marker missing", whole.left(whole.size() - 2)},
    };
    for (const auto &c : cases) {
        EXPECT_THROW(decodeJpeg(c.file), JpegError) << c.name;
    }
}

TEST(JpegDecoder, errorMessageSaysWhatWentWrong)
{
    try {
        decodeJpeg(QByteArray("plain text"));
        FAIL() << "no error";
    } catch (const JpegError &e) {
        EXPECT_NE(std::string(e.what()).find("JPEG"), std::string::npos) << e.what();
        EXPECT_GT(std::string(e.what()).size(), 8u) << e.what();
    }
}
