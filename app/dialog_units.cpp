#include "app/dialog_units.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QFontMetrics>
#include <QWidget>

namespace fw {
namespace {

// Rounds like the platform's multiply-then-divide, half away from zero, so
// neighbouring controls land on the same pixel edges as on the original.
int Scale(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  // The average width over both alphabets, rounded, is the platform's own
  // definition of the horizontal base unit.
  const int alphabetWidth = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return DialogBaseUnits{(alphabetWidth / 26 + 1) / 2, metrics.height()};
}

QRect DialogUnitsToPixels(const QRect& dialogUnits, DialogBaseUnits base) {
  const int left = Scale(dialogUnits.x(), base.averageCharWidth, 4);
  const int top = Scale(dialogUnits.y(), base.fontHeight, 8);
  const int right = Scale(dialogUnits.x() + dialogUnits.width(), base.averageCharWidth, 4);
  const int bottom = Scale(dialogUnits.y() + dialogUnits.height(), base.fontHeight, 8);
  return QRect(left, top, right - left, bottom - top);
}

QSize DialogUnitsToPixels(const QSize& dialogUnits, DialogBaseUnits base) {
  return QSize(Scale(dialogUnits.width(), base.averageCharWidth, 4), Scale(dialogUnits.height(), base.fontHeight, 8));
}

void ApplyDialogUnits(QWidget& window) {
  const DialogBaseUnits base = BaseUnitsOf(window.font());
  for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow()) continue;
    QRect pixels = DialogUnitsToPixels(child->geometry(), base);
    // A combo box's height in the template includes its drop-down list; the
    // closed box is as tall as its text needs.
    if (qobject_cast<QComboBox*>(child) != nullptr) pixels.setHeight(child->sizeHint().height());
    // A caption is never cut: where the desktop's font is wider than the
    // template allowed for, a check box or a text grows to the right.
    const bool captioned = qobject_cast<QCheckBox*>(child) != nullptr || qobject_cast<QLabel*>(child) != nullptr;
    if (captioned && child->sizeHint().width() > pixels.width()) pixels.setWidth(child->sizeHint().width());
    child->setGeometry(pixels);
  }
  window.setFixedSize(DialogUnitsToPixels(window.size(), base));
}

}  // namespace fw
