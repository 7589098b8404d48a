// Any bytes handed to the JPEG decoder give a whole picture or a JpegError:
// no crash, no read outside the input, no leak, no other exception.
#include "JpegDecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A copy of exactly the input, so that ASan sees any read past its end.
    const QByteArray file(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    try {
        const QImage image = decodeJpeg(file);
        if (image.isNull() || image.format() != QImage::Format_RGB888)
            std::abort();
    } catch (const JpegError &) {
    }
    return 0;
}
