#include "ui/PasswordField.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProxyStyle>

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

} // namespace tarnwick
