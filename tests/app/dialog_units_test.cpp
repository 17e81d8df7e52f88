/*
 * Checks two pieces of plain logic without building the dialog: the conversion of dialog units to
 * pixels, and the order in which ports are listed. The conversion and the ordering are
 * table-driven: Qt Test runs each slot once per row of its matching _data slot, and QFETCH finds
 * the values by column name, so both sides must use the same names.
 */
#include <QTest>

#include "app/dialog_units.h"
#include "app/port_choice.h"
#include "qt_test_registry.h"

namespace fw::apptest {

class DialogUnitsTest : public QObject {
  Q_OBJECT

 private slots:
  // At the old dialog font (base units 6 × 13 pixels) the dialog measured
  // 374 × 112 pixels; edges round half away from zero and neighbouring
  // controls share their edges.
  void ConvertsAtBaseUnits_data() {
    QTest::addColumn<int>("charWidth");
    QTest::addColumn<int>("fontHeight");
    QTest::addColumn<QRect>("dialogUnits");
    QTest::addColumn<QRect>("pixels");
    // Edges are rounded first and sizes follow from them. Top is 60*13/8 = 97.5, so 98; bottom is
    // 66*13/8 = 107.25, so 107; the height is therefore 9, although 6*13/8 = 9.75 alone would
    // round to 10.
    QTest::newRow("progress bar at 6x13") << 6 << 13 << QRect(7, 60, 232, 6) << QRect(11, 98, 348, 9);
    QTest::newRow("update button at 6x13") << 6 << 13 << QRect(7, 3, 67, 50) << QRect(11, 5, 100, 81);
    QTest::newRow("dialog at 6x13") << 6 << 13 << QRect(0, 0, 249, 69) << QRect(0, 0, 374, 112);
    QTest::newRow("update button at 7x17") << 7 << 17 << QRect(7, 3, 67, 50) << QRect(12, 6, 118, 107);
  }

  void ConvertsAtBaseUnits() {
    QFETCH(int, charWidth);
    QFETCH(int, fontHeight);
    QFETCH(QRect, dialogUnits);
    QFETCH(QRect, pixels);
    QCOMPARE(DialogUnitsToPixels(dialogUnits, DialogBaseUnits{charWidth, fontHeight}), pixels);
  }

  // A larger font gives a larger base.
  void BaseFollowsTheFont() {
    QFont small(QStringLiteral("DejaVu Sans"));
    // Sizes in pixels, unlike points, do not depend on the screen's resolution.
    small.setPixelSize(10);
    QFont large = small;
    large.setPixelSize(20);
    const DialogBaseUnits smallBase = BaseUnitsOf(small);
    const DialogBaseUnits largeBase = BaseUnitsOf(large);
    QVERIFY(smallBase.averageCharWidth > 0);
    QVERIFY(largeBase.averageCharWidth > smallBase.averageCharWidth);
    QVERIFY(largeBase.fontHeight > smallBase.fontHeight);
  }

  void PortOrder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    // Compared character by character, "1" would put ttyS10 before ttyS2.
    QTest::newRow("digits by value") << "/dev/ttyS2" << "/dev/ttyS10" << true;
    QTest::newRow("digits by value, reversed") << "/dev/ttyS10" << "/dev/ttyS2" << false;
    // With case ignored, "a" comes before "u"; by character code, "U" would come before "a".
    QTest::newRow("case does not count") << "/dev/ttyacm0" << "/dev/ttyUSB0" << true;
    QTest::newRow("a prefix first") << "COM" << "COM1" << true;
    QTest::newRow("leading zeros") << "port007" << "port10" << true;
    // A sort needs a strict order, so equal names must not count as less.
    QTest::newRow("equal") << "COM1" << "COM1" << false;
  }

  void PortOrder() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(PortListLess(a.toStdString(), b.toStdString()), less);
  }
};

// Constructed before main() runs, which is how the class gets into the list that main() walks. The
// string is the name to give as first argument to run this class alone.
static RegisterTestClass<DialogUnitsTest> registration("DialogUnitsTest");

}  // namespace fw::apptest

#include "dialog_units_test.moc"
