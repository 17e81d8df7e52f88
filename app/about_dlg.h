#pragma once

#include <memory>

#include <QDialog>

namespace Ui {
class CAboutDlg;
}

namespace fw {

// "Info über Ferrowick-Updater": the program's icon, version and notice.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

 private:
  std::unique_ptr<Ui::CAboutDlg> m_ui;
};

}  // namespace fw
