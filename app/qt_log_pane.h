#pragma once

#include <QPlainTextEdit>
#include <string>

#include "output_log.h"

// The log pane: read-only, keeps the whole text, and shows its end after every append. The user
// can scroll, select and copy. Line ends ("\r\n", "\n" or a lone "\r") are shown as line breaks.
class QtLogPane final : public QPlainTextEdit, public LogPaneView {
    Q_OBJECT

  public:
    explicit QtLogPane(QWidget* parent = nullptr);

    void ShowAppendedText(const std::string& text) override;

  private:
    // A "\r\n" split across two appends must still give one break.
    bool lastEndedWithCarriageReturn = false;
};
