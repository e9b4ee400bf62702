#pragma once

// Unit GUI.Preferences, colours: the built-in colour schemes of the charts and the named
// colours the colour boxes offer. Names are English texts; translate them when shown.

#include <QColor>
#include <QString>

#include <vector>

namespace GUI {

// The four chart colours under a name.
struct TColorScheme {
  QString Name;
  QColor RecvColor;  // download series
  QColor SendColor;  // upload series
  QColor BackColor;  // chart background
  QColor TextColor;  // labels
};

// The seven schemes in list order: "Citrus" (the console's default colours),
// "Springtime", "Retro", "Frost", "Cranberry", "Ocean", "Sunset".
const std::vector<TColorScheme>& ColorSchemes();

// One entry of the colour boxes' list.
struct TNamedColor {
  QString Name;
  QColor Color;
};

// The 142 named colours in list order: the CSS colours of the same names, plus
// "Amethyst" (#9966CC). "Medium slate blue" stands twice, as in the list users know.
const std::vector<TNamedColor>& NamedColors();

}  // namespace GUI
