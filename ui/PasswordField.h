#pragma once

#include "base/SecureMemory.h"

class QLineEdit;

namespace tarnwick {

// Masks the field's text with "*" (the platform style would draw dots), or shows it in clear.
void SetPasswordMasked(QLineEdit& field, bool masked);

// Empties the field: its text is zeroed where the widget keeps it and its undo history dropped, which
// clear() would keep.
void WipeField(QLineEdit& field);

// The field's text as UTF-8 bytes in secret memory; the field keeps it.
[[nodiscard]] SecretBytes PasswordBytes(const QLineEdit& field);

// The field's text as UTF-8 bytes, with the characters typed in characters (a character outside the
// basic plane counts once); the field is wiped: a run takes the password out of the window.
[[nodiscard]] SecretBytes TakePassword(QLineEdit& field, int& characters);

} // namespace tarnwick
