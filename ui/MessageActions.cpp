#include "ui/MessageActions.h"

#include <QFile>
#include <QSaveFile>

#include <exception>
#include <string>
#include <utility>

namespace tarnwick {
namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::vector<std::string> Utf8Lines(const QStringList& lines) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(lines.size()));
    for (const QString& line : lines) {
        const QByteArray utf8 = line.toUtf8();
        out.emplace_back(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    return out;
}

// The page as an action sees it: it answers from the request and keeps what the action shows.
class CollectingPage : public MessagePage {
public:
    CollectingPage(MessageRequest& request, MessageReply& reply) : m_request(request), m_reply(reply) {}

    void ShowMessage(const std::string& text) override { Add(MessageBox::Kind::Message, text); }
    void ShowInformation(const std::string& text) override { Add(MessageBox::Kind::Information, text); }
    void ShowWarning(const std::string& text) override { Add(MessageBox::Kind::Warning, text); }

    MessageSettings ReadMessageSettings() override { return std::move(m_request.settings); }
    std::vector<std::string> SourceLines() override { return Utf8Lines(m_request.sourceLines); }
    std::vector<std::string> UserCharsetLines() override { return Utf8Lines(m_request.userCharsetLines); }

    void WriteDestination(const std::vector<std::string>& lines) override {
        QString text;
        for (const auto& line : lines) {
            // A result that is not UTF-8 (wrong passwords) shows replacement characters.
            text += FromUtf8(line);
            text += QLatin1Char('\n');
        }
        m_reply.destination = std::move(text);
    }

private:
    void Add(MessageBox::Kind kind, const std::string& text) { m_reply.boxes.push_back({kind, FromUtf8(text)}); }

    MessageRequest& m_request;
    MessageReply& m_reply;
};

template <typename Action> MessageReply Run(MessageRequest& request, Action action) {
    MessageReply reply;
    try {
        CollectingPage page(request, reply);
        (void)action(page);
    } catch (const std::exception& error) {
        reply.boxes.push_back({MessageBox::Kind::Message, QString::fromUtf8(error.what())});
    }
    return reply;
}

} // namespace

MessageReply EncryptMessageText(MessageRequest request) {
    return Run(request, [](MessagePage& page) { return EncryptMessage(page); });
}

MessageReply DecryptMessageText(MessageRequest request) {
    return Run(request, [](MessagePage& page) { return DecryptMessage(page); });
}

LoadedCharset LoadCharsetFile(const QString& path) {
    QFile file(path);
    QByteArray bytes;
    bool read = file.open(QIODevice::ReadOnly);
    if (read) {
        bytes = file.readAll();
        read = file.error() == QFileDevice::NoError;
    }
    if (!read) {
        return {QString(), QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString())};
    }
    const std::string text =
        CharsetFileText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    QString loaded = FromUtf8(text);
    // Every kind of line break becomes one: CR LF, a lone CR or a lone LF.
    loaded.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    loaded.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return {loaded, QString()};
}

QString SaveCharsetFile(const QString& path, const QString& areaText) {
    // The area's own line breaks as CR LF; wrapping adds none and nothing is added at the end.
    QString text = areaText;
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QByteArray bytes = text.toUtf8();
    // Written beside the target and renamed over it, so a failed write leaves no file behind.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason);
    }
    return {};
}

} // namespace tarnwick
