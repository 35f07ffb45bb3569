// Message decryption with a user charset: the charset comes from the first bytes of the input (valid
// UTF-8 or not) and the rest is the encrypted text, decrypted under the fixed password pair that
// the seeds were encrypted with, so that seeds reach the decoded message and the line splitting.
//
// Layout: 1 byte n, 1 byte options (bit 0: forced enters), n bytes charset text, the rest is the
// source text. Seeds are made with
//   tarnwick-cli msg encrypt --charset FILE.ucf --password-file P1 --password2-file P2
// of the fuzz build (its engine's keys differ from a real build's), passwords "fuzz-password-one" and
// "fuzz-password-two", repetition counts 3 and 4.

#include "messaging/Messaging.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace tarnwick;

namespace {

class QuietPage : public MessagePage {
public:
    QuietPage(std::string_view charset, std::string_view source, bool forcedEnters)
        : m_charset(SplitLines(charset)), m_source(SplitLines(source)) {
        m_settings.password1 = "fuzz-password-one";
        m_settings.password2 = "fuzz-password-two";
        m_settings.password1Chars = static_cast<int>(m_settings.password1.size());
        m_settings.password2Chars = static_cast<int>(m_settings.password2.size());
        m_settings.times1 = 3;
        m_settings.times2 = 4;
        m_settings.charsetIndex = 3;
        m_settings.forcedEnters = forcedEnters;
    }

    void ShowMessage(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
    void ShowWarning(const std::string&) override {}
    MessageSettings ReadMessageSettings() override { return m_settings; }
    std::vector<std::string> SourceLines() override { return m_source; }
    std::vector<std::string> UserCharsetLines() override { return m_charset; }
    void WriteDestination(const std::vector<std::string>&) override {}

private:
    MessageSettings m_settings;
    std::vector<std::string> m_charset;
    std::vector<std::string> m_source;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return -1;
    }
    const std::size_t charsetLength = std::min<std::size_t>(data[0], size - 2);
    const bool forcedEnters = (data[1] & 1) != 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    QuietPage page(rest.substr(0, charsetLength), rest.substr(charsetLength), forcedEnters);
    (void)DecryptMessage(page);
    return 0;
}
