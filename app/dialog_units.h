#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

namespace fw {

// The dialog's layout is given in dialog units, as the device's service
// technicians know it: a horizontal unit is a quarter of the font's average
// character width, a vertical unit an eighth of its height. Converting at run
// time keeps the proportions at whatever font the desktop uses.
struct DialogBaseUnits {
  int averageCharWidth = 0;  // pixels
  int fontHeight = 0;        // pixels
};

DialogBaseUnits BaseUnitsOf(const QFont& font);

QRect DialogUnitsToPixels(const QRect& dialogUnits, DialogBaseUnits base);
QSize DialogUnitsToPixels(const QSize& dialogUnits, DialogBaseUnits base);

// The .ui files give every geometry in dialog units. This converts the
// window's client size and each direct child's geometry to pixels at the
// window's font and fixes the window's size.
void ApplyDialogUnits(QWidget& window);

}  // namespace fw
