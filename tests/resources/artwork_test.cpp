// The embedded files: every bitmap the editor loads, with the size and frames it expects,
// decoded by an independent PNG reader; and the three fonts under the names it loads them by.
#include "resources/resources.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace res = morvane2::resources;

// The editor's bitmaps: frame size in layout points, frame count, frames side by side (the
// meters) or stacked. Files hold twice the layout resolution.
struct Expected {
  // Looked up with res::Find, which matches the name exactly.
  const char* name;
  // Frame sizes are in layout points. The file's pixels are twice these values in each direction.
  int frameWidth, frameHeight, frames;
  bool sideBySide;
};

// Prints, for example, "selector_listen.png: 7 frames of 64x28".
void PrintTo(const Expected& e, std::ostream* os) {
  *os << e.name << ": " << e.frames << (e.frames == 1 ? " frame" : " frames") << " of " << e.frameWidth << "x"
      << e.frameHeight << (e.sideBySide ? ", side by side" : "");
}

// The Lookup test requires the embedded set to be exactly these 32 bitmaps plus three fonts.
constexpr Expected kBitmaps[] = {
    {"background.png", 664, 462, 1, false},
    {"button_resize.png", 16, 16, 2, false},
    {"button_previous.png", 26, 26, 2, false},
    {"button_next.png", 26, 26, 2, false},
    {"pluginmenu.png", 26, 26, 2, false},
    {"iconupdateavailable.png", 12, 24, 2, false},
    {"selector_listen.png", 64, 28, 7, false},
    {"ob_button_os1_small.png", 24, 26, 2, false},
    {"ob_button_os2_small.png", 24, 26, 2, false},
    {"ob_button_os4_small.png", 24, 26, 2, false},
    {"ob_button_os8_small.png", 24, 26, 2, false},
    {"selector_channel.png", 49, 28, 6, false},
    {"ob_button_small.png", 28, 28, 2, false},
    {"simple_parameter_small.png", 48, 24, 1, false},
    {"simple_parameter.png", 61, 22, 1, false},
    {"selector_slope.png", 49, 28, 8, false},
    {"selector_det_in.png", 48, 28, 2, false},
    {"selector_cl.png", 64, 28, 2, false},
    {"selector_peaksel.png", 64, 28, 3, false},
    {"selector_gainsel.png", 64, 28, 3, false},
    {"ob_button1_small.png", 32, 20, 2, false},
    {"slider_12-60db_base.png", 30, 222, 1, false},
    {"slider_12-60db_act.png", 30, 30, 1, false},
    {"led_meter_12-60db.png", 39, 234, 25, true},
    {"gr_meter_0-60db.png", 39, 234, 21, true},
    {"led_small.png", 13, 8, 2, false},
    {"scope1_bot.png", 170, 170, 1, false},
    {"scope1_top.png", 170, 170, 1, false},
    {"scope1_draw.png", 144, 144, 1, false},
    {"scope2_bot.png", 170, 66, 1, false},
    {"scope2_top.png", 170, 66, 1, false},
    {"scope2_draw.png", 144, 52, 1, false},
};

struct Image {
  int width = 0, height = 0;
  // Freed with stbi_image_free. The pointer is null when decoding failed.
  std::unique_ptr<unsigned char, void (*)(void*)> rgba{nullptr, stbi_image_free};
  // Row-major RGBA at four bytes per pixel. For example, with width 10, pixel (3,2) starts at byte
  // (2*10+3)*4 = 92. The caller keeps x and y inside the image.
  const unsigned char* Pixel(int x, int y) const {
    return rgba.get() + (static_cast<size_t>(y) * width + x) * 4;
  }
};

Image Decode(const res::Resource& r) {
  Image img;
  int channels = 0;
  // Asking for four channels makes every image RGBA, whatever its stored format. channels receives
  // the file's own channel count.
  img.rgba.reset(stbi_load_from_memory(r.bytes.data(), static_cast<int>(r.bytes.size()),
                                       &img.width, &img.height, &channels, 4));
  return img;
}

// Whether frame a and frame b of an image hold different pixels.
bool FramesDiffer(const Image& img, const Expected& e, int a, int b) {
  // A frame's pixel size is its layout size doubled. Frame a starts at x = a*fw when frames sit
  // side by side, and at y = a*fh when they are stacked; for example, frame 3 of led_meter starts
  // at x = 3*78 = 234.
  const int fw = e.frameWidth * 2, fh = e.frameHeight * 2;
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < fw; ++x) {
      const int ax = e.sideBySide ? a * fw + x : x, ay = e.sideBySide ? y : a * fh + y;
      const int bx = e.sideBySide ? b * fw + x : x, by = e.sideBySide ? y : b * fh + y;
      // The first differing pixel is enough to answer.
      if (std::memcmp(img.Pixel(ax, ay), img.Pixel(bx, by), 4) != 0) return true;
    }
  return false;
}

class BitmapTest : public ::testing::TestWithParam<Expected> {};

TEST_P(BitmapTest, HasTheLayoutSizeAtTwiceTheResolution) {
  const Expected& e = GetParam();
  const res::Resource* r = res::Find(e.name);
  ASSERT_NE(r, nullptr) << e.name;
  EXPECT_EQ(r->name, e.name);
  const Image img = Decode(*r);
  ASSERT_NE(img.rgba, nullptr) << stbi_failure_reason();
  const int frames = e.frames;
  // Example: led_meter has 25 frames side by side, so it must be 2*39*25 = 1950 by 468 pixels,
  // while selector_listen stacks 7 frames and must be 128 by 2*28*7 = 392.
  EXPECT_EQ(img.width, 2 * e.frameWidth * (e.sideBySide ? frames : 1));
  EXPECT_EQ(img.height, 2 * e.frameHeight * (e.sideBySide ? 1 : frames));
}

TEST_P(BitmapTest, EveryFrameShowsADifferentState) {
  const Expected& e = GetParam();
  const Image img = Decode(*res::Find(e.name));
  ASSERT_NE(img.rgba, nullptr);
  // Every pair is compared, so 25 frames give 300 comparisons.
  for (int a = 0; a < e.frames; ++a)
    for (int b = a + 1; b < e.frames; ++b)
      EXPECT_TRUE(FramesDiffer(img, e, a, b)) << e.name << " frames " << a << " and " << b;
}

INSTANTIATE_TEST_SUITE_P(Layout, BitmapTest, ::testing::ValuesIn(kBitmaps),
                         [](const ::testing::TestParamInfo<Expected>& p) {
                           std::string n = p.param.name;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST(Background, IsOpaqueEverywhere) {
  const Image img = Decode(*res::Find("background.png"));
  ASSERT_NE(img.rgba, nullptr);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) ASSERT_EQ(img.Pixel(x, y)[3], 255) << x << "," << y;
}

// The meters' lamps light from the bottom (levels) or the top (reduction): each frame
// lights what the one before lit, plus more.
TEST(Meters, LampsLightInOrder) {
  for (const Expected& e : kBitmaps) {
    // Only the two meters lay their frames side by side.
    if (!e.sideBySide) continue;
    const Image img = Decode(*res::Find(e.name));
    ASSERT_NE(img.rgba, nullptr);
    auto brightness = [&](int frame) {
      long sum = 0;
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < e.frameWidth * 2; ++x) {
          const unsigned char* p = img.Pixel(frame * e.frameWidth * 2 + x, y);
          // Alpha weights the colour sum. For example, (255,255,255,128) adds 765*128/255 = 384.
          sum += (p[0] + p[1] + p[2]) * p[3] / 255;
        }
      return sum;
    };
    // Brightness must rise strictly from each frame to the next.
    for (int f = 1; f < e.frames; ++f) EXPECT_GT(brightness(f), brightness(f - 1)) << e.name << " " << f;
  }
}

struct ExpectedFont {
  // Used as the gtest name for the case.
  const char* testName;
  const char* file;
  // Family and style as FreeType reports them from the file itself, not from the file name.
  const char* family;
  const char* style;
};

void PrintTo(const ExpectedFont& e, std::ostream* os) { *os << e.file << " as " << e.family << " " << e.style; }

class FontTest : public ::testing::TestWithParam<ExpectedFont> {};

// Read by FreeType from the embedded bytes, as the editor loads them.
TEST_P(FontTest, LoadsFromMemoryAsTheNamedFace) {
  const ExpectedFont& e = GetParam();
  const res::Resource* r = res::Find(e.file);
  ASSERT_NE(r, nullptr) << e.file;
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  // FreeType reads the embedded bytes in place, so the resource must stay alive until the face is
  // freed.
  ASSERT_EQ(FT_New_Memory_Face(lib, r->bytes.data(), static_cast<FT_Long>(r->bytes.size()), 0, &face), 0);
  EXPECT_STREQ(face->family_name, e.family);
  EXPECT_STREQ(face->style_name, e.style);
  EXPECT_TRUE(FT_IS_SCALABLE(face));
  // Every character a read-out or value box shows.
  for (char c : std::string("0123456789.-+:%abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ "))
    EXPECT_NE(FT_Get_Char_Index(face, static_cast<FT_ULong>(c)), 0u) << e.file << " '" << c << "'";
  // The face is released before the library that owns it.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// Preset names are UTF-8 text: the letters of Western, Central and Eastern European names
// have glyphs of their own in every font the editor draws them with.
TEST_P(FontTest, HasGlyphsForLatinGreekAndCyrillicLetters) {
  const ExpectedFont& e = GetParam();
  const res::Resource* r = res::Find(e.file);
  ASSERT_NE(r, nullptr) << e.file;
  FT_Library lib = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face = nullptr;
  ASSERT_EQ(FT_New_Memory_Face(lib, r->bytes.data(), static_cast<FT_Long>(r->bytes.size()), 0, &face), 0);
  // Covers accented Latin letters, Greek and Cyrillic letters, the euro sign, the ellipsis and the
  // en dash.
  const char32_t letters[] = {U'ä', U'ö', U'ü', U'ß', U'é', U'è', U'ñ', U'ç', U'Å', U'Ø', U'ł', U'ő', U'č', U'ş',
                              U'Ω', U'λ', U'ж', U'Я', U'€', U'…', U'–'};
  for (const char32_t c : letters)
    EXPECT_NE(FT_Get_Char_Index(face, static_cast<FT_ULong>(c)), 0u) << e.file << " U+" << std::hex << static_cast<unsigned>(c);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

INSTANTIATE_TEST_SUITE_P(Editor, FontTest,
                         ::testing::Values(
                             ExpectedFont{"Roboto", "Roboto-Regular.ttf", "Roboto", "Regular"},
                             ExpectedFont{"Verdana", "verdana.ttf", "DejaVu Sans", "Book"},
                             ExpectedFont{"VerdanaBold", "verdanab.ttf", "DejaVu Sans", "Bold"}),
                         [](const ::testing::TestParamInfo<ExpectedFont>& p) {
                           return std::string(p.param.testName);
                         });

TEST(Lookup, AllListsEachFileOnceAndFindAgreesWithIt) {
  std::set<std::string> names;
  for (const res::Resource& r : res::All()) {
    // insert returns false for a name already seen, so a duplicate entry fails here.
    EXPECT_TRUE(names.insert(std::string(r.name)).second) << r.name;
    EXPECT_FALSE(r.bytes.empty()) << r.name;
    // Find must return the address of the very entry in All(), not an equal copy.
    EXPECT_EQ(res::Find(r.name), &r) << r.name;
  }
  // 32 bitmaps plus 3 fonts makes 35 files.
  EXPECT_EQ(names.size(), std::size(kBitmaps) + 3);
}

TEST(Lookup, UnknownAndNearNamesAreNotFound) {
  // Matching is exact: an empty name, a name without its extension, different letter case and a
  // trailing space all find nothing.
  for (const char* n : {"", "background", "background.PNG", "Background.png", "background.png ",
                        "verdana.TTF", "zzz", "a"})
    EXPECT_EQ(res::Find(n), nullptr) << '"' << n << '"';
}

} // namespace
