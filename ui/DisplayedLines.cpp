#include "ui/DisplayedLines.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace tarnwick {

QStringList DisplayedLines(const QPlainTextEdit& memo) {
    QStringList lines;
    const QTextDocument* document = memo.document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        // Asking for the block's extent lays out a block the area has not laid out yet (one out of view).
        (void)layout->blockBoundingRect(block);
        const QString text = block.text();
        const QTextLayout* blockLayout = block.layout();
        if (blockLayout == nullptr || blockLayout->lineCount() == 0) {
            lines << text;
            continue;
        }
        for (int i = 0; i < blockLayout->lineCount(); ++i) {
            const QTextLine line = blockLayout->lineAt(i);
            QString piece = text.mid(line.textStart(), line.textLength());
            // A line separator inside a paragraph ends its line but is no character of it.
            if (piece.endsWith(QChar::LineSeparator)) {
                piece.chop(1);
            }
            lines << piece;
        }
    }
    if (!lines.isEmpty() && lines.constLast().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

} // namespace tarnwick
