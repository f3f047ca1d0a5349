#include "qt_log_pane.h"

#include <QScrollBar>
#include <QTextCursor>

QtLogPane::QtLogPane(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setMaximumBlockCount(0);  // never trimmed
}

void QtLogPane::ShowAppendedText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        if (c == '\r') {
            shown += '\n';
            lastEndedWithCarriageReturn = true;
            continue;
        }
        if (c != '\n' || !lastEndedWithCarriageReturn) shown += c;
        lastEndedWithCarriageReturn = false;
    }

    // Appending through a cursor of our own leaves the user's selection alone.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())));
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}
