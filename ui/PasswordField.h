#pragma once

class QLineEdit;

namespace tarnwick {

// Masks the field's text with "*" (the platform style would draw dots), or shows it in clear.
void SetPasswordMasked(QLineEdit& field, bool masked);

} // namespace tarnwick
