// Pictures whose header lies: a few bytes that claim an enormous picture must
// give a JpegError without taking the memory the claim asks for.
#include "JpegDecoder.h"
#include "PeakMemory.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

QByteArray readAsset(const char *name)
{
    QFile file(QStringLiteral(DUPLORA_ASSETS_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// The picture with its start-of-frame header changed to claim width x height.
QByteArray claimingSize(QByteArray file, int width, int height)
{
    for (qsizetype i = 0; i + 9 < file.size(); ++i) {
        const auto marker = static_cast<unsigned char>(file[i + 1]);
        if (static_cast<unsigned char>(file[i]) == 0xFF && (marker == 0xC0 || marker == 0xC2)) {
            // FF Cn, length (2), precision (1), height (2), width (2)
            file[i + 5] = static_cast<char>(height >> 8);
            file[i + 6] = static_cast<char>(height & 0xFF);
            file[i + 7] = static_cast<char>(width >> 8);
            file[i + 8] = static_cast<char>(width & 0xFF);
            return file;
        }
    }
    ADD_FAILURE() << "no start-of-frame header";
    return file;
}

} // namespace

TEST(HostileJpeg, headerClaimingAHugePictureFailsWithBoundedMemory)
{
    const struct {
        const char *what;
        QByteArray file;
    } cases[] = {
        {"baseline claiming 65500 x 65500 (12 GB of pixels)", claimingSize(readAsset("logo.jpg"), 65500, 65500)},
        {"progressive claiming 20000 x 20000", claimingSize(readAsset("background.jpg"), 20000, 20000)},
        // Fits the limit, but the data runs out after a few rows: the rest must not be filled in.
        {"baseline claiming 16000 x 4000 with the data of 133 x 61", claimingSize(readAsset("logo.jpg"), 16000, 4000)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const PeakMemory memory;

        EXPECT_THROW(decodeJpeg(c.file), JpegError);

        EXPECT_LT(memory.growthKiB(), 64 * 1024) << "KiB of peak growth";
    }
}
