#pragma once

// The messaging page's actions on plain values: what "Encrypt message", "Decrypt message", "Load
// charset" and "Save charset" do once the window has read its fields, and what they leave for it
// to show. Nothing here touches a widget.

#include "messaging/Messaging.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarnwick {

// The messaging page when an action starts: the settings read from its fields, and the lines of the
// source and user charset areas as the areas display them.
struct MessageRequest {
    MessageSettings settings;
    QStringList sourceLines;
    QStringList userCharsetLines;
};

// A box an action shows.
struct MessageBox {
    enum class Kind { Message, Information, Warning };
    Kind kind = Kind::Message;
    QString text;
    bool operator==(const MessageBox&) const = default;
};

// What an action leaves for the page: the new destination text when it wrote one (shown first), then
// its boxes in the order they are shown.
struct MessageReply {
    std::optional<QString> destination;
    std::vector<MessageBox> boxes;
};

// "Encrypt message" and "Decrypt message". An error raised on the way ends the action with a plain
// box holding its text, after the boxes it had shown.
[[nodiscard]] MessageReply EncryptMessageText(MessageRequest request);
[[nodiscard]] MessageReply DecryptMessageText(MessageRequest request);

// A user charset file read for the charset area: its text, or the message telling why it could not
// be read (then text is empty).
struct LoadedCharset {
    QString text;
    QString error;
};
[[nodiscard]] LoadedCharset LoadCharsetFile(const QString& path);

// Writes the charset area's text to a file; the message telling why it failed, empty when written.
[[nodiscard]] QString SaveCharsetFile(const QString& path, const QString& areaText);

} // namespace tarnwick
