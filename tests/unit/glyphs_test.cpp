// The CP437 glyph table and the colour mapping of the display.
#include <gtest/gtest.h>
#include <wchar.h>

#include <clocale>
#include <set>
#include <string>

#include "pc/pc.h"

namespace {

struct GlyphCase {
    uint8_t code;
    char32_t unicode;
};

TEST(Cp437Glyphs, KeyCodesShowTheirPcGlyphs) {
    const GlyphCase cases[] = {
        {0x00, U'\u0020'},  // NUL shows blank
        {0x01, U'\u263A'},  // smiling face
        {0x07, U'\u2022'},  // bell: a bullet, not a beep
        {0x0A, U'\u25D9'},  // line feed
        {0x0D, U'\u266A'},  // carriage return: the line-end mark
        {0x1B, U'\u2190'},  // ESC from the TU shows as an arrow
        {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},
        {0x7F, U'\u2302'},  // house
        {0x82, U'\u00E9'}, {0x9E, U'\u20A7'}, {0xB0, U'\u2591'},
        {0xC9, U'\u2554'}, {0xCD, U'\u2550'}, {0xDB, U'\u2588'},
        {0xE1, U'\u00DF'}, {0xE8, U'\u03A6'},  // 232: the "<" mark
        {0xFE, U'\u25A0'}, {0xFF, U'\u00A0'},
    };
    for (const GlyphCase& c : cases) {
        EXPECT_EQ(cp437_to_unicode(c.code), c.unicode) << "code " << int(c.code);
    }
}

TEST(Cp437Glyphs, EveryCodeIsAPrintableGlyphAndRoundTrips) {
    std::set<char32_t> seen;
    for (int code = 1; code < 256; ++code) {
        const char32_t cp = cp437_to_unicode(static_cast<uint8_t>(code));
        EXPECT_GE(cp, U'\u0020') << "code " << code << " would reach the terminal as a control";
        EXPECT_FALSE(cp >= 0x7F && cp <= 0x9F) << "code " << code << " maps to a control";
        EXPECT_EQ(unicode_to_cp437(cp), code) << "code " << code;
        seen.insert(cp);
    }
    EXPECT_EQ(seen.size(), 255u);  // no two codes share a glyph
}

// The display counts one cell per glyph to know where the terminal's cursor
// is; a glyph the terminal drew wider (or not at all) would shift the rest.
TEST(Cp437Glyphs, EveryGlyphTakesOneCell) {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    for (int code = 0; code < 256; ++code) {
        const char32_t cp = cp437_to_unicode(static_cast<uint8_t>(code));
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(cp)), 1) << "code " << code;
    }
    std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(Cp437Glyphs, CharactersOutsideTheTableHaveNoCode) {
    EXPECT_EQ(unicode_to_cp437(U' '), 0x20);  // the blank is 0x20, never code 0
    EXPECT_EQ(unicode_to_cp437(U'\u00E9'), 0x82);
    EXPECT_EQ(unicode_to_cp437(U'\u0000'), -1);
    EXPECT_EQ(unicode_to_cp437(U'\u001B'), -1);
    EXPECT_EQ(unicode_to_cp437(U'\u0085'), -1);
    EXPECT_EQ(unicode_to_cp437(U'\u20AC'), -1);  // euro sign
    EXPECT_EQ(unicode_to_cp437(U'\U0001F600'), -1);
}

struct ColorCase {
    int pc_color;
    ColorClass cls;
    int terminal;
    bool bold;
};

TEST(PcColors, MapToEachTerminalClass) {
    const ColorCase cases[] = {
        // 256 colours: the palette entries nearest the VGA colours.
        {0, ColorClass::k256, 16, false},
        {1, ColorClass::k256, 19, false},
        {4, ColorClass::k256, 124, false},
        {6, ColorClass::k256, 130, false},  // brown stays brown
        {7, ColorClass::k256, 248, false},
        {8, ColorClass::k256, 240, false},
        {9, ColorClass::k256, 63, false},
        {14, ColorClass::k256, 227, false},
        {15, ColorClass::k256, 231, false},
        // 16 colours: ANSI order, blue and red swapped.
        {0, ColorClass::k16, 0, false},
        {1, ColorClass::k16, 4, false},
        {4, ColorClass::k16, 1, false},
        {3, ColorClass::k16, 6, false},
        {6, ColorClass::k16, 3, false},
        {9, ColorClass::k16, 12, false},
        {12, ColorClass::k16, 9, false},
        {14, ColorClass::k16, 11, false},
        {15, ColorClass::k16, 15, false},
        // 8 colours: bright foregrounds through bold.
        {1, ColorClass::k8, 4, false},
        {9, ColorClass::k8, 4, true},
        {6, ColorClass::k8, 3, false},
        {14, ColorClass::k8, 3, true},
        {7, ColorClass::k8, 7, false},
        {15, ColorClass::k8, 7, true},
        {8, ColorClass::k8, 0, true},
        // Monochrome: no colour at all; bright is bold.
        {2, ColorClass::kMono, -1, false},
        {10, ColorClass::kMono, -1, true},
    };
    for (const ColorCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << c.pc_color << " class " << int(c.cls));
        EXPECT_EQ(pc_color_to_terminal(c.pc_color, c.cls), c.terminal);
        EXPECT_EQ(pc_color_bold(c.pc_color, c.cls), c.bold);
    }
}

TEST(PcColors, SixteenColourMappingIsAPermutation) {
    std::set<int> k16, k256;
    for (int c = 0; c < 16; ++c) {
        k16.insert(pc_color_to_terminal(c, ColorClass::k16));
        k256.insert(pc_color_to_terminal(c, ColorClass::k256));
    }
    EXPECT_EQ(k16.size(), 16u);
    EXPECT_EQ(*k16.begin(), 0);
    EXPECT_EQ(*k16.rbegin(), 15);
    EXPECT_EQ(k256.size(), 16u);
}

}  // namespace
