/*
 * Registers `msg` with its encrypt and decrypt actions and runs whichever one was parsed. Run
 * turns the parsed options into MessageSettings and loads a user charset file when the charset is
 * not one of the three built-in names. It then obtains both passwords, reads all of standard
 * input, and hands a TerminalPage to EncryptMessage or DecryptMessage. The engine pulls settings
 * and lines from the page and pushes its results back through it. The page only relays: fixed data
 * goes in, and text comes out on standard error and standard output.
 */
#include "cli/MsgCommand.h"

#include "cli/ExitStatus.h"
#include "cli/Password.h"

#include "messaging/Messaging.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <openssl/crypto.h>
#include <sstream>
#include <tuple>
#include <unistd.h>

namespace tarnwick::cli {
namespace {

// The messaging page on a terminal: the message and the user charset are fixed lines, the boxes are
// lines on standard error, the destination is standard output.
class TerminalPage : public MessagePage {
public:
    // The page keeps its own copies of the settings, passwords included, and of the lines, for the
    // whole run.
    TerminalPage(MessageSettings settings, std::vector<std::string> source, std::vector<std::string> charset)
        : m_settings(std::move(settings)), m_source(std::move(source)), m_charset(std::move(charset)) {}

    void ShowMessage(const std::string& text) override { std::cerr << text << std::endl; }
    void ShowInformation(const std::string& text) override { std::cerr << "Information: " << text << std::endl; }
    void ShowWarning(const std::string& text) override { std::cerr << "Warning: " << text << std::endl; }
    MessageSettings ReadMessageSettings() override { return m_settings; }
    // Each call returns a fresh copy of the stored lines.
    std::vector<std::string> SourceLines() override { return m_source; }
    std::vector<std::string> UserCharsetLines() override { return m_charset; }
    // Each line ends in '\n', and there is a single flush after the last one rather than one per
    // line.
    void WriteDestination(const std::vector<std::string>& lines) override {
        for (const auto& line : lines) {
            std::cout << line << '\n';
        }
        std::cout.flush();
    }

private:
    MessageSettings m_settings;
    std::vector<std::string> m_source;
    std::vector<std::string> m_charset;
};

} // namespace

// Parse targets shared by both actions; the subcommand pointers let Run test which action was
// chosen, since a CLI11 App converts to true only once it has been parsed.
struct MsgCommand::Options {
    CLI::App* msg = nullptr;
    CLI::App* encrypt = nullptr;
    CLI::App* decrypt = nullptr;
    std::string charset = "english";
    int times1 = 3;
    int times2 = 4;
    bool forcedEnters = false;
    std::string passwordFile;
    std::string password2File;
};

MsgCommand::MsgCommand(CLI::App& app)
    : Command(app.add_subcommand("msg", "Encrypt or decrypt a text message (standard input to standard output)")),
      m_options(std::make_unique<Options>()) {
    Options& o = *m_options;
    o.msg = &Subcommand();
    // Exactly one of encrypt or decrypt must follow `msg`, so Run always finds one of the two
    // parsed.
    o.msg->require_subcommand(1);
    o.encrypt = o.msg->add_subcommand("encrypt", "Encrypt the message into text of the chosen charset");
    o.decrypt = o.msg->add_subcommand("decrypt", "Decrypt such text back into the message");
    // Subcommands start with the footer of the program's help, whose examples are about files.
    const std::string passwords =
        "Password 1 comes from --password-file FILE, else TARNWICK_PASSWORD, else a prompt; password 2 from\n"
        "--password2-file FILE, else TARNWICK_PASSWORD2, else a prompt (\"Second password:\"). Never from the\n"
        "command line.\n";
    const std::string encryptExample =
        "  printf 'Meet me at noon.\\nBring the key.\\n' | tarnwick-cli msg encrypt --forced-enters > msg.txt\n";
    const std::string decryptExample = "  tarnwick-cli msg decrypt < msg.txt\n";
    o.msg->footer("The message is read from standard input and the result written to standard output.\n" + passwords +
                  "Examples:\n" + encryptExample + decryptExample);
    o.encrypt->footer("Typed at the prompt, each password is asked twice.\n" + passwords + "Example:\n" +
                      encryptExample);
    o.decrypt->footer("Line breaks added to the encrypted text on its way do not matter.\n" + passwords + "Example:\n" +
                      decryptExample);
    // Both actions bind the same fields, so whichever action is parsed fills them; each action
    // needs its own definition because a subcommand parses only its own options.
    for (CLI::App* action : {o.encrypt, o.decrypt}) {
        action->add_option("--charset", o.charset,
                           "Charset of the encrypted text: english, numeric, english+numeric or a user charset "
                           "file (.ucf)");
        // Values outside 1 to 10 are rejected by the parser before Run starts.
        action->add_option("--times1", o.times1, "VTR+ repetition count of the first password")
            ->check(CLI::Range(1, 10));
        action->add_option("--times2", o.times2, "VTR+ repetition count of the second password")
            ->check(CLI::Range(1, 10));
        action->add_flag("--forced-enters", o.forcedEnters,
                         "Keep the message's line breaks (encrypt; decrypt ignores it)");
        action->add_option("--password-file", o.passwordFile, "Read password 1 from the first line of FILE");
        action->add_option("--password2-file", o.password2File, "Read password 2 from the first line of FILE");
    }
}

// Defaulted here, where Options is a complete type, because the unique_ptr's deleter needs it.
MsgCommand::~MsgCommand() = default;

int MsgCommand::Run() {
    const Options& o = *m_options;
    MessageSettings settings;
    settings.times1 = o.times1;
    settings.times2 = o.times2;
    settings.forcedEnters = o.forcedEnters;

    std::vector<std::string> charsetLines;
    // Maps the name to an index: english is 0, numeric is 1 and english+numeric is 2. Any other
    // value is a path to a user charset file with index 3, so "--charset mine.ucf" reads mine.ucf.
    if (o.charset == "english") {
        settings.charsetIndex = 0;
    } else if (o.charset == "numeric") {
        settings.charsetIndex = 1;
    } else if (o.charset == "english+numeric") {
        settings.charsetIndex = 2;
    } else {
        settings.charsetIndex = 3;
        std::ifstream in(o.charset, std::ios::binary);
        if (!in) {
            // An unreadable charset file fails with status 1 before any password is asked.
            std::cerr << "Cannot open file \"" << o.charset << "\". " << std::strerror(errno) << std::endl;
            return kExitFailed;
        }
        // The whole file is read as raw bytes, passed through CharsetFileText and split into the
        // lines the page serves.
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        charsetLines = SplitLines(CharsetFileText(bytes));
    }

    // Encrypting asks each typed password twice: a typo would lock the message away.
    const bool confirm = static_cast<bool>(*o.encrypt);
    const PasswordSource first{"TARNWICK_PASSWORD", "Password:", "Password again:"};
    const PasswordSource second{"TARNWICK_PASSWORD2", "Second password:", "Second password again:"};
    // Password 1 is obtained before password 2, and the first failure returns its status without
    // asking for the second. The pointer lets ObtainPassword write straight into settings.
    for (const auto& [source, file, password] : {std::tuple{first, o.passwordFile, &settings.password1},
                                                 std::tuple{second, o.password2File, &settings.password2}}) {
        if (const PasswordStatus got = ObtainPassword(source, file, confirm, *password); got != PasswordStatus::Ok) {
            return PasswordFailureStatus(got);
        }
    }
    // Counted as UTF-8 characters, not bytes: "pässe" is 6 bytes but 5 characters.
    settings.password1Chars = CountUtf8Characters(settings.password1);
    settings.password2Chars = CountUtf8Characters(settings.password2);

    // Standard input is read to its end before the page exists, so nothing runs until end of file.
    std::ostringstream input;
    input << std::cin.rdbuf();
    std::string message = input.str();
    TerminalPage page(settings, SplitLines(message), std::move(charsetLines));
    // The whole-message string is wiped once its lines have been handed to the page.
    OPENSSL_cleanse(message.data(), message.size());
    // Any outcome other than Completed maps to status 1.
    const MessageOutcome outcome = *o.encrypt ? EncryptMessage(page) : DecryptMessage(page);
    return outcome == MessageOutcome::Completed ? kExitCompleted : kExitFailed;
}

} // namespace tarnwick::cli
