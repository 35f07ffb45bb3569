#pragma once

#include <string>

class QWidget;

namespace tarnwick {

// The message boxes a run shows over the main window: the engine's texts, file names in them
// included, with control characters shown escaped.
class RunMessages {
public:
    explicit RunMessages(QWidget& parent) : m_parent(parent) {}

    void Message(const std::string& text);
    void Information(const std::string& text);
    void Warning(const std::string& text);
    // Yes/No confirmation; an empty title means the program's title.
    [[nodiscard]] bool AskYesNo(const std::string& text, const std::string& title);

private:
    QWidget& m_parent;
};

} // namespace tarnwick
