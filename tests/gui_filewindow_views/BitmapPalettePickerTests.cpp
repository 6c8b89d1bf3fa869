/*
 * Checks that the palette picker and the settings stay in step both ways, and that the swatches
 * show the colours of their palettes. A click must reach the settings, and a change made in the
 * settings must come back to the buttons. The swatches are plain images sampled at a few points,
 * with loose limits in place of exact colours.
 */
#include "filewindow/BitmapPalettePicker.h"

#include "ViewsTestSupport.h"

#include <QToolButton>

#include <gtest/gtest.h>

namespace kx {
namespace {

TEST(BitmapPalettePickerTest, OptionsFollowAndSetThePalette) {
    test::app();
    HexViewSettings settings;
    // The picker works on these settings, so they are declared first and outlive it.
    BitmapPalettePicker picker(settings);
    picker.show();
    EXPECT_TRUE(picker.option(BitmapPalette::grayscale)->isChecked());
    EXPECT_EQ(picker.option(BitmapPalette::spectrum)->text().toStdString(), "Spectrum");

    picker.option(BitmapPalette::spectrum)->click();
    EXPECT_EQ(settings.bitmapPalette.get(), BitmapPalette::spectrum);
    EXPECT_TRUE(picker.option(BitmapPalette::spectrum)->isChecked());
    EXPECT_FALSE(picker.option(BitmapPalette::grayscale)->isChecked());
    // Clicking the chosen option keeps it chosen.
    picker.option(BitmapPalette::spectrum)->click();
    // A lone checkable button would switch off at the second click.
    EXPECT_TRUE(picker.option(BitmapPalette::spectrum)->isChecked());

    settings.bitmapPalette.set(BitmapPalette::grayscale);
    EXPECT_TRUE(picker.option(BitmapPalette::grayscale)->isChecked());
    EXPECT_FALSE(picker.option(BitmapPalette::spectrum)->isChecked());
    picker.grab().save(test::artefactPath("bitmap-palette-picker.png"));
}

TEST(BitmapPalettePickerTest, SwatchesRunThroughThePalette) {
    test::app();
    const QImage grey = BitmapPalettePicker::swatch(BitmapPalette::grayscale);
    const QImage spectrum = BitmapPalettePicker::swatch(BitmapPalette::spectrum);
    // Samples run along the middle row, away from the top and bottom edges.
    const int y = grey.height() / 2;
    EXPECT_LT(grey.pixelColor(2, y).lightness(), 60);
    EXPECT_GT(grey.pixelColor(grey.width() - 3, y).lightness(), 190);
    // Red at the left, through green, to magenta at the right.
    const QColor left = spectrum.pixelColor(2, y);
    // If the hue runs evenly from red at 0 to magenta at 300 degrees, two fifths of the way is
    // 120, pure green.
    const QColor middle = spectrum.pixelColor(spectrum.width() * 2 / 5, y);
    const QColor right = spectrum.pixelColor(spectrum.width() - 1, y);
    EXPECT_GT(left.red(), 200);
    EXPECT_LT(left.blue(), 80);
    EXPECT_GT(middle.green(), 200);
    EXPECT_GT(right.red(), 150);
    EXPECT_GT(right.blue(), 150);
    EXPECT_LT(right.green(), 90);
}

} // namespace
} // namespace kx
