#include "ui/PasswordField.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>

#include <algorithm>
#include <string_view>

namespace tarnwick {
namespace {

class AsteriskStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter) {
            return '*';
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QStyle* TheAsteriskStyle() {
    // Widgets do not own a style set on them; the application does, so it outlives every field.
    static QPointer<AsteriskStyle> style;
    if (!style) {
        style = new AsteriskStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

void SetPasswordMasked(QLineEdit& field, bool masked) {
    if (field.style() != TheAsteriskStyle()) {
        field.setStyle(TheAsteriskStyle());
    }
    field.setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

void WipeField(QLineEdit& field) {
    // text() shares the widget's buffer: zeroing it through this copy zeroes the widget's own. Text
    // that never left the program's constant data (no capacity) has nothing to wipe.
    QString text = field.text();
    if (text.capacity() > 0) {
        std::fill_n(const_cast<QChar*>(text.constData()), text.size(), QChar());
    }
    // Unlike clear(), a new text drops the undo history and its removed characters.
    field.setText(QString());
}

SecretBytes PasswordBytes(const QLineEdit& field) {
    QByteArray utf8 = field.text().toUtf8();
    SecretBytes password(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    utf8.fill('\0');
    return password;
}

SecretBytes TakePassword(QLineEdit& field, int& characters) {
    const QString text = field.text();
    characters = static_cast<int>(std::count_if(text.begin(), text.end(), [](QChar c) { return !c.isLowSurrogate(); }));
    SecretBytes password = PasswordBytes(field);
    WipeField(field);
    return password;
}

} // namespace tarnwick
