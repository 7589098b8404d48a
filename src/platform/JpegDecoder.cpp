#include "JpegDecoder.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace {

// A corrupt header can claim 65500 x 65500 pixels in a few bytes. Like Qt's own
// image readers by default, refuse what would need more than 256 MiB, both for
// the picture and for libjpeg's buffers of a progressive file.
constexpr std::uint64_t MaxPictureBytes = 256 * 1024 * 1024;

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool failed;
};

ErrorManager &errorManagerOf(j_common_ptr info)
{
    // base is the first member, so the pointer libjpeg holds is ours.
    return *reinterpret_cast<ErrorManager *>(info->err);
}

[[noreturn]] void onError(j_common_ptr info)
{
    ErrorManager &manager = errorManagerOf(info);
    info->err->format_message(info, manager.message);
    manager.failed = true;
    std::longjmp(manager.jump, 1);
}

void onMessage(j_common_ptr info, int level)
{
    // Level -1 is a warning, such as a truncated file that libjpeg fills with grey.
    ErrorManager &manager = errorManagerOf(info);
    if (level < 0 && !manager.failed) {
        info->err->format_message(info, manager.message);
        manager.failed = true;
    }
}

// The two functions below call into libjpeg, which leaves them by longjmp on
// an error: nothing with a destructor may live in them.

// Creates the decompressor, reads the header and starts decompressing. The jump
// is set before jpeg_create_decompress, which reports a failed allocation by
// longjmp too.
bool startDecompress(jpeg_decompress_struct *info, ErrorManager *errors, const unsigned char *data,
                     unsigned long size)
{
    if (setjmp(errors->jump))
        return false;
    jpeg_create_decompress(info);
    info->mem->max_memory_to_use = static_cast<long>(MaxPictureBytes);
    jpeg_mem_src(info, data, size);
    jpeg_read_header(info, TRUE);
    info->out_color_space = JCS_RGB;
    jpeg_start_decompress(info);
    return !errors->failed;
}

bool readRows(jpeg_decompress_struct *info, ErrorManager *errors, JSAMPROW *rows)
{
    if (setjmp(errors->jump))
        return false;
    while (info->output_scanline < info->output_height) {
        // After a warning (data missing) libjpeg would fill every further row with grey.
        if (errors->failed)
            return false;
        jpeg_read_scanlines(info, rows + info->output_scanline, info->output_height - info->output_scanline);
    }
    jpeg_finish_decompress(info);
    return !errors->failed;
}

// Safe also when creating the decompressor failed: libjpeg then left it without memory to free.
struct DecompressDeleter {
    void operator()(jpeg_decompress_struct *info) const
    {
        jpeg_destroy_decompress(info);
        delete info;
    }
};

} // namespace

QImage decodeJpeg(const QByteArray &file)
{
    ErrorManager errors{};
    std::unique_ptr<jpeg_decompress_struct, DecompressDeleter> info(new jpeg_decompress_struct{});
    info->err = jpeg_std_error(&errors.base);
    errors.base.error_exit = onError;
    errors.base.emit_message = onMessage;

    const auto fail = [&errors] { return JpegError(std::string("JPEG: ") + errors.message); };
    if (file.isEmpty())
        throw JpegError("JPEG: empty file");
    if (!startDecompress(info.get(), &errors, reinterpret_cast<const unsigned char *>(file.constData()),
                         static_cast<unsigned long>(file.size())))
        throw fail();

    if (std::uint64_t{info->output_width} * info->output_height * 3 > MaxPictureBytes)
        throw JpegError("JPEG: picture too large");
    QImage image(static_cast<int>(info->output_width), static_cast<int>(info->output_height), QImage::Format_RGB888);
    if (image.isNull())
        throw JpegError("JPEG: picture too large");
    std::vector<JSAMPROW> rows(info->output_height);
    for (int y = 0; y < image.height(); ++y)
        rows[static_cast<std::size_t>(y)] = image.scanLine(y);
    if (!readRows(info.get(), &errors, rows.data()))
        throw fail();
    return image;
}
