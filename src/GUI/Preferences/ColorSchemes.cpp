/*
 * Holds two fixed tables: the chart colour schemes and the named colours the colour boxes list.
 * Each is built once, on first call, as a function-local static, and every call returns a
 * reference to that same vector. The references therefore stay valid until the program exits. The
 * scheme order also serves as the stored index: settings load ColorScheme limited to 0..size-1, so
 * reordering or removing schemes changes what a saved index selects.
 */
#include "GUI/Preferences/ColorSchemes.h"

#include "GUI/Lang/Translate.h"

#include <QRgb>

namespace GUI {

namespace {

// QColor::fromRgb ignores the alpha byte of a QRgb, so the six-digit literals in both tables give
// fully opaque colours.
QColor Rgb(QRgb Value) { return QColor::fromRgb(Value); }

}  // namespace

const std::vector<TColorScheme>& ColorSchemes() {
  // Each row is aggregate-initialised in TColorScheme's field order: name, then the receive, send,
  // background and text colours. Adding or reordering struct fields would silently shift these
  // values into other roles, so this table must change with the struct.
  static const std::vector<TColorScheme> Schemes = {
      {EnglishText("Citrus"), Rgb(0xFFA500), Rgb(0x9ACD32), Rgb(0x808080), Rgb(0xFFFFFF)},
      {EnglishText("Springtime"), Rgb(0xA6CE39), Rgb(0x1AB0E5), Rgb(0xFEFFF8), Rgb(0x8B8C88)},
      {EnglishText("Retro"), Rgb(0x017890), Rgb(0xE95D22), Rgb(0xE7E5D7), Rgb(0x404041)},
      {EnglishText("Frost"), Rgb(0x00ABDE), Rgb(0x81106A), Rgb(0xFFFFFF), Rgb(0xAAAAAA)},
      {EnglishText("Cranberry"), Rgb(0x666633), Rgb(0xC20041), Rgb(0xFFFFFF), Rgb(0xBBBB77)},
      {EnglishText("Ocean"), Rgb(0x19BEC4), Rgb(0xCBD47B), Rgb(0x3F406C), Rgb(0xCCBBAA)},
      {EnglishText("Sunset"), Rgb(0xFF6F00), Rgb(0xFFF600), Rgb(0x000000), Rgb(0xAAAAAA)},
  };
  return Schemes;
}

// Some values appear under more than one name: Fuchsia and Magenta, Aqua and Cyan, and the two
// Medium slate blue rows. A colour box selects the first of these by value, so after a reload a
// stored colour shows under the earlier name even if the user picked the later one.
const std::vector<TNamedColor>& NamedColors() {
  struct TEntry {
    QString Name;
    QRgb Value;
  };
  // An immediately invoked lambda builds the vector exactly once. The local TEntry keeps the table
  // as plain name and integer pairs, which are then turned into QColor through Rgb in one loop.
  static const std::vector<TNamedColor> Colors = [] {
    const TEntry Entries[] = {
        {EnglishText("Indian red"), 0xCD5C5C},
        {EnglishText("Light coral"), 0xF08080},
        {EnglishText("Salmon"), 0xFA8072},
        {EnglishText("Dark salmon"), 0xE9967A},
        {EnglishText("Light salmon"), 0xFFA07A},
        {EnglishText("Crimson"), 0xDC143C},
        {EnglishText("Red"), 0xFF0000},
        {EnglishText("Fire brick"), 0xB22222},
        {EnglishText("Dark red"), 0x8B0000},
        {EnglishText("Pink"), 0xFFC0CB},
        {EnglishText("Light pink"), 0xFFB6C1},
        {EnglishText("Hot pink"), 0xFF69B4},
        {EnglishText("Deep pink"), 0xFF1493},
        {EnglishText("Medium violet red"), 0xC71585},
        {EnglishText("Pale violet red"), 0xDB7093},
        {EnglishText("Coral"), 0xFF7F50},
        {EnglishText("Tomato"), 0xFF6347},
        {EnglishText("Orange red"), 0xFF4500},
        {EnglishText("Dark orange"), 0xFF8C00},
        {EnglishText("Orange"), 0xFFA500},
        {EnglishText("Gold"), 0xFFD700},
        {EnglishText("Yellow"), 0xFFFF00},
        {EnglishText("Light yellow"), 0xFFFFE0},
        {EnglishText("Lemon chiffon"), 0xFFFACD},
        {EnglishText("Light goldenrod yellow"), 0xFAFAD2},
        {EnglishText("Papaya whip"), 0xFFEFD5},
        {EnglishText("Moccasin"), 0xFFE4B5},
        {EnglishText("Peach puff"), 0xFFDAB9},
        {EnglishText("Pale goldenrod"), 0xEEE8AA},
        {EnglishText("Khaki"), 0xF0E68C},
        {EnglishText("Dark khaki"), 0xBDB76B},
        {EnglishText("Lavender"), 0xE6E6FA},
        {EnglishText("Thistle"), 0xD8BFD8},
        {EnglishText("Plum"), 0xDDA0DD},
        {EnglishText("Violet"), 0xEE82EE},
        {EnglishText("Orchid"), 0xDA70D6},
        {EnglishText("Fuchsia"), 0xFF00FF},
        {EnglishText("Magenta"), 0xFF00FF},
        {EnglishText("Medium orchid"), 0xBA55D3},
        {EnglishText("Medium purple"), 0x9370DB},
        {EnglishText("Amethyst"), 0x9966CC},
        {EnglishText("Blue violet"), 0x8A2BE2},
        {EnglishText("Dark violet"), 0x9400D3},
        {EnglishText("Dark orchid"), 0x9932CC},
        {EnglishText("Dark magenta"), 0x8B008B},
        {EnglishText("Purple"), 0x800080},
        {EnglishText("Indigo"), 0x4B0082},
        {EnglishText("Slate blue"), 0x6A5ACD},
        {EnglishText("Dark slate blue"), 0x483D8B},
        {EnglishText("Medium slate blue"), 0x7B68EE},
        {EnglishText("Green yellow"), 0xADFF2F},
        {EnglishText("Chartreuse"), 0x7FFF00},
        {EnglishText("Lawn green"), 0x7CFC00},
        {EnglishText("Lime"), 0x00FF00},
        {EnglishText("Lime green"), 0x32CD32},
        {EnglishText("Pale green"), 0x98FB98},
        {EnglishText("Light green"), 0x90EE90},
        {EnglishText("Medium spring green"), 0x00FA9A},
        {EnglishText("Spring green"), 0x00FF7F},
        {EnglishText("Medium sea green"), 0x3CB371},
        {EnglishText("Sea green"), 0x2E8B57},
        {EnglishText("Forest green"), 0x228B22},
        {EnglishText("Green"), 0x008000},
        {EnglishText("Dark green"), 0x006400},
        {EnglishText("Yellow green"), 0x9ACD32},
        {EnglishText("Olive drab"), 0x6B8E23},
        {EnglishText("Olive"), 0x808000},
        {EnglishText("Dark olive green"), 0x556B2F},
        {EnglishText("Medium aquamarine"), 0x66CDAA},
        {EnglishText("Dark sea green"), 0x8FBC8F},
        {EnglishText("Light sea green"), 0x20B2AA},
        {EnglishText("Dark cyan"), 0x008B8B},
        {EnglishText("Teal"), 0x008080},
        {EnglishText("Aqua"), 0x00FFFF},
        {EnglishText("Cyan"), 0x00FFFF},
        {EnglishText("Light cyan"), 0xE0FFFF},
        {EnglishText("Pale turquoise"), 0xAFEEEE},
        {EnglishText("Aquamarine"), 0x7FFFD4},
        {EnglishText("Turquoise"), 0x40E0D0},
        {EnglishText("Medium turquoise"), 0x48D1CC},
        {EnglishText("Dark turquoise"), 0x00CED1},
        {EnglishText("Cadet blue"), 0x5F9EA0},
        {EnglishText("Steel blue"), 0x4682B4},
        {EnglishText("Light steel blue"), 0xB0C4DE},
        {EnglishText("Powder blue"), 0xB0E0E6},
        {EnglishText("Light blue"), 0xADD8E6},
        {EnglishText("Sky blue"), 0x87CEEB},
        {EnglishText("Light sky blue"), 0x87CEFA},
        {EnglishText("Deep sky blue"), 0x00BFFF},
        {EnglishText("Dodger blue"), 0x1E90FF},
        {EnglishText("Cornflower blue"), 0x6495ED},
        {EnglishText("Medium slate blue"), 0x7B68EE},
        {EnglishText("Royal blue"), 0x4169E1},
        {EnglishText("Blue"), 0x0000FF},
        {EnglishText("Medium blue"), 0x0000CD},
        {EnglishText("Dark blue"), 0x00008B},
        {EnglishText("Navy"), 0x000080},
        {EnglishText("Midnight blue"), 0x191970},
        {EnglishText("Cornsilk"), 0xFFF8DC},
        {EnglishText("Blanched almond"), 0xFFEBCD},
        {EnglishText("Bisque"), 0xFFE4C4},
        {EnglishText("Navajo white"), 0xFFDEAD},
        {EnglishText("Wheat"), 0xF5DEB3},
        {EnglishText("Burly wood"), 0xDEB887},
        {EnglishText("Tan"), 0xD2B48C},
        {EnglishText("Rosy brown"), 0xBC8F8F},
        {EnglishText("Sandy brown"), 0xF4A460},
        {EnglishText("Goldenrod"), 0xDAA520},
        {EnglishText("Dark goldenrod"), 0xB8860B},
        {EnglishText("Peru"), 0xCD853F},
        {EnglishText("Chocolate"), 0xD2691E},
        {EnglishText("Saddle brown"), 0x8B4513},
        {EnglishText("Sienna"), 0xA0522D},
        {EnglishText("Brown"), 0xA52A2A},
        {EnglishText("Maroon"), 0x800000},
        {EnglishText("White"), 0xFFFFFF},
        {EnglishText("Snow"), 0xFFFAFA},
        {EnglishText("Honeydew"), 0xF0FFF0},
        {EnglishText("Mint cream"), 0xF5FFFA},
        {EnglishText("Azure"), 0xF0FFFF},
        {EnglishText("Alice blue"), 0xF0F8FF},
        {EnglishText("Ghost white"), 0xF8F8FF},
        {EnglishText("White smoke"), 0xF5F5F5},
        {EnglishText("Seashell"), 0xFFF5EE},
        {EnglishText("Beige"), 0xF5F5DC},
        {EnglishText("Old lace"), 0xFDF5E6},
        {EnglishText("Floral white"), 0xFFFAF0},
        {EnglishText("Ivory"), 0xFFFFF0},
        {EnglishText("Antique white"), 0xFAEBD7},
        {EnglishText("Linen"), 0xFAF0E6},
        {EnglishText("Lavender blush"), 0xFFF0F5},
        {EnglishText("Misty rose"), 0xFFE4E1},
        {EnglishText("Gainsboro"), 0xDCDCDC},
        {EnglishText("Light grey"), 0xD3D3D3},
        {EnglishText("Silver"), 0xC0C0C0},
        {EnglishText("Dark gray"), 0xA9A9A9},
        {EnglishText("Gray"), 0x808080},
        {EnglishText("Dim gray"), 0x696969},
        {EnglishText("Light slate gray"), 0x778899},
        {EnglishText("Slate gray"), 0x708090},
        {EnglishText("Dark slate gray"), 0x2F4F4F},
        {EnglishText("Black"), 0x000000},
    };
    std::vector<TNamedColor> Result;
    // Reserving the table's size up front means the loop below never reallocates.
    Result.reserve(std::size(Entries));
    // List order is kept exactly, since the colour boxes add items in this order and a by-value
    // search stops at the first hit.
    for (const TEntry& Entry : Entries) Result.push_back({Entry.Name, Rgb(Entry.Value)});
    return Result;
  }();
  return Colors;
}

}  // namespace GUI
