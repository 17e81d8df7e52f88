#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/about_dlg.h"
#include "app/ferrowick_updater_dlg.h"
#include "dialog_test_support.h"
#include "qt_test_registry.h"

namespace fw::apptest {
namespace {

const QString kAboutEntry = QString::fromUtf8("&Info über Ferrowick-Updater...");

// What the About box showed while it was open.
struct SeenAbout {
  QString title;
  QString version;
  QString notice;
  bool hasIcon = false;
  bool okIsDefault = false;
};

SeenAbout Describe(QDialog& dialog) {
  SeenAbout seen;
  seen.title = dialog.windowTitle();
  seen.version = dialog.findChild<QLabel*>(QStringLiteral("versionLabel"))->text();
  seen.notice = dialog.findChild<QLabel*>(QStringLiteral("noticeLabel"))->text();
  seen.hasIcon = !dialog.findChild<QLabel*>(QStringLiteral("iconLabel"))->pixmap().isNull();
  seen.okIsDefault = dialog.findChild<QPushButton*>(QStringLiteral("okButton"))->isDefault();
  return seen;
}

}  // namespace

class AboutBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // A right click on the dialog offers the About entry; choosing it opens
  // the About box, which OK closes.
  void OpensFromContextMenu() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    QStringList menuEntries;
    SeenAbout seen;
    bool aboutOpened = false;
    // The menu and the box each run their own loop; the user's clicks come
    // from timers inside them.
    QTimer menuClicker;
    menuClicker.setInterval(5);
    connect(&menuClicker, &QTimer::timeout, this, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      menuClicker.stop();
      for (QAction* action : menu->actions()) menuEntries << action->text();
      QAction* about = menu->actions().value(0);
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(about).center());
    });
    menuClicker.start();
    ModalWatcher watcher(false, [&](QDialog& box) {
      if (qobject_cast<CAboutDlg*>(&box) == nullptr) return;
      aboutOpened = true;
      seen = Describe(box);
      QTest::mouseClick(box.findChild<QPushButton*>(QStringLiteral("okButton")), Qt::LeftButton);
    });

    // An empty spot of the dialog, where no control takes the click.
    const QPoint emptySpot(dialog.width() - 3, dialog.height() - 3);
    QVERIFY(dialog.childAt(emptySpot) == nullptr);
    QContextMenuEvent event(QContextMenuEvent::Mouse, emptySpot, dialog.mapToGlobal(emptySpot));
    QApplication::sendEvent(&dialog, &event);
    QTRY_VERIFY(aboutOpened);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);

    QCOMPARE(menuEntries, QStringList{kAboutEntry});
    QCOMPARE(seen.title, QString::fromUtf8("Info über Ferrowick-Updater"));
    QCOMPARE(seen.version, QStringLiteral("Ferrowick-Updater Version 1.4"));
    QVERIFY(!seen.notice.isEmpty());
    QVERIFY(seen.hasIcon);
    QVERIFY(seen.okIsDefault);
    QVERIFY(dialog.isVisible());
    QVERIFY(services.Operations().empty());
  }

  // F1 opens the same box; Enter confirms it through its default button.
  void OpensWithF1() {
    TemporaryWorkingFolder folder;
    RecordingServices services;
    CFerrowickUpdaterDlg dialog(services.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(dialog.AboutAction()->text(), kAboutEntry);
    QString title;
    ModalWatcher watcher(false, [&](QDialog& box) {
      title = box.windowTitle();
      QTest::keyClick(&box, Qt::Key_Return);
    });
    QTest::keyClick(&dialog, Qt::Key_F1);
    QTRY_COMPARE(title, QString::fromUtf8("Info über Ferrowick-Updater"));
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(dialog.isVisible());
  }
};

static RegisterTestClass<AboutBoxTest> registration("AboutBoxTest");

}  // namespace fw::apptest

#include "about_dlg_test.moc"
