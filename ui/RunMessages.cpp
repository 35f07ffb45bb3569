/*
 * Forwards each run message to the matching Dialogs box over the parent window, passing text and
 * title through Shown first so they appear in their displayed form.
 */
#include "ui/RunMessages.h"

#include "ui/CoreText.h"
#include "ui/Dialogs.h"

namespace tarnwick {

void RunMessages::Message(const std::string& text) {
    Dialogs::Message(&m_parent, Shown(text));
}

void RunMessages::Information(const std::string& text) {
    Dialogs::Information(&m_parent, Shown(text));
}

void RunMessages::Warning(const std::string& text) {
    Dialogs::Warning(&m_parent, Shown(text));
}

bool RunMessages::AskYesNo(const std::string& text, const std::string& title) {
    return Dialogs::AskYesNo(&m_parent, Shown(text), Shown(title));
}

} // namespace tarnwick
