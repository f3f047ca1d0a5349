#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// "About Norvane": the icon, the name and version, a notice line and OK. OK, Escape and the
// close box close it.
class CAboutDlg final : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    [[nodiscard]] QPushButton* OkButton() const { return okButton; }

  private:
    QLabel* iconLabel;
    QLabel* versionLabel;
    QLabel* noticeLabel;
    QPushButton* okButton;
};
