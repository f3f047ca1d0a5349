#include "about_dlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "norvane_icons.h"
#include "qt_dialog_units.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      iconLabel(new QLabel(this)),
      versionLabel(new QLabel(QStringLiteral("Norvane, Version " NORVANE_VERSION), this)),
      noticeLabel(new QLabel(QStringLiteral("Copyright (C) 2026"), this)),
      okButton(new QPushButton(QStringLiteral("OK"), this)) {
    setWindowTitle(QStringLiteral("About Norvane"));
    const DialogBaseUnits units = BaseUnitsOf(font());

    const QRect iconRect = DialogRect(units, 14, 14, 21, 20);
    const int side = std::min(iconRect.width(), iconRect.height());
    iconLabel->setGeometry(iconRect.x(), iconRect.y(), side, side);
    iconLabel->setPixmap(ApplicationIcon().pixmap(side, side));

    versionLabel->setTextFormat(Qt::PlainText);  // no mnemonic or markup in the name
    versionLabel->setGeometry(DialogRect(units, 42, 14, 114, 8));
    noticeLabel->setTextFormat(Qt::PlainText);
    noticeLabel->setGeometry(DialogRect(units, 42, 26, 114, 8));

    okButton->setGeometry(DialogRect(units, 113, 41, 50, 14));
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(DialogRect(units, 0, 0, 170, 62).size());
}
