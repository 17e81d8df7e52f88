#include "app/about_dlg.h"

#include "app/app_icon.h"
#include "app/dialog_units.h"
#include "ui_about_dlg.h"

namespace fw {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Ui::CAboutDlg>()) {
  m_ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setWindowIcon(AppIcon());
  ApplyDialogUnits(*this);
  // The icon is drawn at its own size from the control's corner, as the
  // platform's icon controls do, whatever the control's size.
  constexpr int kIconSize = 32;
  m_ui->iconLabel->setPixmap(AppIcon().pixmap(kIconSize, kIconSize));
  connect(m_ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
}

CAboutDlg::~CAboutDlg() = default;

}  // namespace fw
