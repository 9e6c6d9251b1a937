// The presentation images: the list of 36-pixel images cut from the bitmap
// with white as the mask colour, the 48-pixel icon, and file images that do
// not parse.
#include <tf4hal/olepicture.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Loads image files whole into memory and checks what the parsers make of them, both intact and
// after bytes are cut off or changed. A file that cannot be opened gives an empty vector, which
// the tests of good images assert against before parsing. Pixels are stored row by row, so the
// tests address one as row * width + column.
std::vector<BYTE> resource_file(const char* name) {
    std::ifstream in(std::string(TF4HAL_RESOURCES) + "/" + name, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

TEST(Presentation, BitmapIsCutIntoTwoMaskedImages) {
    const std::vector<BYTE> bmp = resource_file("presentation.bmp");
    ASSERT_FALSE(bmp.empty());
    TFImageList list;
    // 36 is the width of one image in the strip, and 0xFFFFFF is the colour that turns
    // transparent.
    ASSERT_TRUE(TFImageListFromBitmap(bmp.data(), DWORD(bmp.size()), 36, 0xFFFFFF, &list));
    ASSERT_EQ(list.images.size(), 2u);
    for (const auto& image : list.images) {
        EXPECT_EQ(image.width, 36);
        EXPECT_EQ(image.height, 36);
        EXPECT_TRUE(image.transparent[0]);                    // white corner
        // Row 18, column 4, which is index 18 * 36 + 4 = 652.
        EXPECT_FALSE(image.transparent[18 * 36 + 4]);         // the outline
        EXPECT_EQ(image.colours[18 * 36 + 4], 0x202020u);
    }
    // Only the second image carries the green mark.
    EXPECT_EQ(list.images[0].colours[18 * 36 + 15], 0x8090A8u);
    EXPECT_EQ(list.images[1].colours[18 * 36 + 15], 0x10A030u);
}

TEST(Presentation, IconIsLoadedAtItsSizeOnly) {
    const std::vector<BYTE> ico = resource_file("scanner.ico");
    ASSERT_FALSE(ico.empty());
    // The size has to match exactly: a 32-pixel request returns null instead of a scaled 48-pixel
    // icon.
    EXPECT_EQ(TFIconFromIco(ico.data(), DWORD(ico.size()), 32, 32), nullptr);
    HICON icon = TFIconFromIco(ico.data(), DWORD(ico.size()), 48, 48);
    ASSERT_NE(icon, nullptr);
    const TFIconImage* pixels = TFIconPixels(icon);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->width, 48);
    EXPECT_EQ(pixels->height, 48);
    EXPECT_TRUE(pixels->transparent[0]);
    EXPECT_FALSE(pixels->transparent[24 * 48 + 24]);
    EXPECT_EQ(pixels->colours[24 * 48 + 24], 0x8090A8u);
    // Comes after the last read through pixels, which was obtained from this icon.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(nullptr));
}

TEST(Presentation, DamagedFileImagesGiveNoImage) {
    std::vector<BYTE> bmp = resource_file("presentation.bmp");
    std::vector<BYTE> ico = resource_file("scanner.ico");
    TFImageList list;
    // The 60-byte case reaches beyond a 14-byte file header and a 40-byte info header, 54 bytes
    // together, so it is the pixel data that runs short. Offset 14 + 14 is the bit count within
    // the info header.
    const std::vector<std::vector<BYTE>> badBitmaps = {
        {}, {'B', 'M'}, std::vector<BYTE>(bmp.begin(), bmp.begin() + 60),
        [&] { auto b = bmp; b[0] = 'X'; return b; }(),
        [&] { auto b = bmp; b[14 + 14] = 8; return b; }(),  // 8 bits per pixel
    };
    for (const auto& b : badBitmaps)
        EXPECT_FALSE(TFImageListFromBitmap(b.data(), DWORD(b.size()), 36, 0xFFFFFF, &list)) << b.size();
    EXPECT_FALSE(TFImageListFromBitmap(bmp.data(), DWORD(bmp.size()), 0, 0xFFFFFF, &list));
    // An image width of 100 does not fit the strip, so no list is made.
    EXPECT_FALSE(TFImageListFromBitmap(bmp.data(), DWORD(bmp.size()), 100, 0xFFFFFF, &list));
    // A directory with one entry takes 6 + 16 = 22 bytes, so 30 bytes cut into the image itself.
    // Byte 2 is the file type, and 6 + 12 is the low byte of the first entry's image offset.
    const std::vector<std::vector<BYTE>> badIcons = {
        {}, std::vector<BYTE>(ico.begin(), ico.begin() + 30),
        [&] { auto b = ico; b[2] = 2; return b; }(),          // a cursor file
        [&] { auto b = ico; b[6 + 12] = 0xF0; return b; }(),  // image offset past the end
    };
    for (const auto& b : badIcons) EXPECT_EQ(TFIconFromIco(b.data(), DWORD(b.size()), 48, 48), nullptr) << b.size();
    // An icon description without an icon handle must be refused and leave the output null.
    PICTDESC desc{sizeof(PICTDESC), PICTYPE_ICON, nullptr};
    void* picture = nullptr;
    EXPECT_EQ(OleCreatePictureIndirect(&desc, IID_IPictureDisp, TRUE, &picture), E_INVALIDARG);
    EXPECT_EQ(picture, nullptr);
}

}  // namespace
