/*
 * Checks how many leading bytes first_picture_size assigns to the first picture, using small files
 * from ffmpeg that are joined, cut or altered. Only two intact BMPs or two intact PNGs are split;
 * the other inputs, two JPEGs among them, count as one piece.
 */
#include "adapters/pictures/picture_sequence.h"

#include <gtest/gtest.h>

#include "support/judge.h"

namespace kovix::codecs::image {
namespace {

using support::Bytes;
using support::joined;

Bytes picture(const std::string& codec) {
    return support::ffmpeg("-f lavfi -i testsrc=size=9x5 -frames:v 1 -c:v " + codec + " -f image2pipe -");
}

TEST(PictureSequence, CutsOnlyWhereAPictureOfTheSameFormatFollows) {
    const Bytes bmp = picture("bmp"), png = picture("png"), jpeg = picture("mjpeg");
    Bytes lying_bmp = bmp;
    lying_bmp[2] = 20;  // The size field points into the pixels.
    // The size is little-endian in bytes 2 to 5, so the upper three must be zero for it to read
    // 20.
    lying_bmp[3] = lying_bmp[4] = lying_bmp[5] = 0;
    // A PNG ends with the four-byte CRC of IEND, so this cut leaves the chunk's type in place but
    // not its checksum.
    const Bytes cut_png(png.begin(), png.end() - 4);

    const struct {
        const char* name;
        Bytes file;
        size_t first;
    } cases[] = {
        {"one BMP", bmp, bmp.size()},
        {"two BMPs", joined({bmp, bmp}), bmp.size()},
        {"BMP and trailing bytes", joined({bmp, Bytes(30, 'B')}), bmp.size() + 30},
        {"BMP then PNG", joined({bmp, png}), bmp.size() + png.size()},
        {"BMP with a wrong size", joined({lying_bmp, bmp}), 2 * bmp.size()},
        {"two PNGs", joined({png, png}), png.size()},
        {"PNG cut inside IEND, then a PNG", joined({cut_png, png}), cut_png.size() + png.size()},
        {"PNG and trailing bytes", joined({png, Bytes(9, 0)}), png.size() + 9},
        {"two JPEGs", joined({jpeg, jpeg}), 2 * jpeg.size()},
        {"a bare signature", Bytes{'B', 'M'}, 2},
    };
    for (const auto& [name, file, first] : cases) EXPECT_EQ(first_picture_size(file), first) << name;
}

}  // namespace
}  // namespace kovix::codecs::image
