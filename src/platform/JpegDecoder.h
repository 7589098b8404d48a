#pragma once

#include <QImage>

#include <stdexcept>
#include <string>

// A JPEG file that could not be decoded: corrupt, truncated, or not a JPEG.
class JpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes a whole JPEG file (baseline or progressive, grey or colour) into an
// RGB888 image with libjpeg-turbo. Any warning of the decoder, such as a
// premature end of data, counts as an error: a picture is either whole or not
// there at all. Throws JpegError.
QImage decodeJpeg(const QByteArray &file);
