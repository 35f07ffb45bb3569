/*
 * Runs the command-line program's msg subcommand as a child process and checks its exit status,
 * its standard error and its standard output. The fixture writes each call's input text to a file
 * in a temporary folder and hands that file to the child as standard input. The environment holds
 * two different passwords unless a case supplies its own. The tests cover an encrypt-then-decrypt
 * round trip, charsets chosen by name or read from a file, refusals that exit with status 1 or 2,
 * and the help text of each subcommand.
 */
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using tarnwick::testing::ProcessResult;
using tarnwick::testing::RunProcess;
using tarnwick::testing::TempDir;

namespace {

// The default environment for Msg: two different passwords, so encryption is not refused the way
// the "equal passwords" case below is.
const std::vector<std::string> kPasswords{"TARNWICK_PASSWORD=first secret", "TARNWICK_PASSWORD2=second secret"};

class MsgCommand : public ::testing::Test {
protected:
    TempDir m_dir;

    // Overwrites input.txt with input, so each call reads only its own text. It then runs
    // TARNWICK_CLI with "msg" put in front of args, in the temporary folder, with env as the
    // child's whole environment. Passing {} as env leaves no password variables, so the passwords
    // must then come from options.
    ProcessResult Msg(const std::vector<std::string>& args, const std::string& input,
                      const std::vector<std::string>& env = kPasswords) {
        const std::string inputPath = m_dir / "input.txt";
        tarnwick::testing::WriteFile(inputPath, std::vector<uint8_t>(input.begin(), input.end()));
        std::vector<std::string> all{"msg"};
        all.insert(all.end(), args.begin(), args.end());
        return RunProcess(TARNWICK_CLI, all, m_dir.Folder(), env, inputPath);
    }

    // Creates a named file in the temporary folder for options that take a file name, such as
    // --charset or --password-file.
    void WriteText(const std::string& name, const std::string& text) {
        tarnwick::testing::WriteFile(m_dir / name, std::vector<uint8_t>(text.begin(), text.end()));
    }
};

// Collects the distinct characters of text without the line break, so the output checks look only
// at the symbols the charset produced.
std::set<char> CharsOf(const std::string& text) {
    std::set<char> chars(text.begin(), text.end());
    chars.erase('\n');
    return chars;
}

TEST_F(MsgCommand, RoundTripsWithThePageDefaults) {
    const std::string message = "Gr\xC3\xBC\xC3\x9F"
                                "e,\nzwei Zeilen \xE6\x97\xA5\xE6\x9C\xAC\n";
    // The same round trip runs twice, once without and once with --forced-enters. Only the
    // expected decrypted text differs between the two runs.
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced enters" : "no forced enters");
        std::vector<std::string> options;
        if (forced) {
            options.push_back("--forced-enters");
        }
        std::vector<std::string> encrypt{"encrypt"};
        encrypt.insert(encrypt.end(), options.begin(), options.end());
        const ProcessResult encrypted = Msg(encrypt, message);
        ASSERT_EQ(encrypted.status, 0) << encrypted.err;
        EXPECT_EQ(encrypted.err, "Encrypting completed.\n");
        // English is the default charset: letters only, one line ending in a line break.
        ASSERT_FALSE(encrypted.out.empty());
        // This holds only after ASSERT_FALSE has made sure the output is not empty, since back()
        // on an empty string is undefined.
        EXPECT_EQ(encrypted.out.back(), '\n');
        for (const char c : CharsOf(encrypted.out)) {
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << c;
        }
        // The defaults are times 3 and 4: naming them decrypts what the defaults encrypted.
        const ProcessResult decrypted = Msg({"decrypt", "--times1", "3", "--times2", "4"}, encrypted.out);
        ASSERT_EQ(decrypted.status, 0) << decrypted.err;
        EXPECT_EQ(decrypted.err, "Decrypting completed.\n");
        // Without forced enters, the line break inside the message is lost and only the final one
        // comes back. With them, the message comes back byte for byte.
        EXPECT_EQ(decrypted.out, forced ? message
                                        : "Gr\xC3\xBC\xC3\x9F"
                                          "e,zwei Zeilen \xE6\x97\xA5\xE6\x9C\xAC\n");

        // Only times1 changes, from 3 to 4, and times2 keeps its default. Decryption still
        // succeeds but gives different text, which shows that the times values take part in the
        // result.
        const ProcessResult otherTimes = Msg({"decrypt", "--times1", "4"}, encrypted.out);
        EXPECT_EQ(otherTimes.status, 0);
        EXPECT_NE(otherTimes.out, decrypted.out);
    }
}

TEST_F(MsgCommand, CharsetsByNameAndFromAFile) {
    // An 8-bit charset file over two lines (Latin-1 bytes, CR LF between them).
    WriteText("mine.ucf", "\xE4\xF6\xFC\r\n\xDF@#");
    // The two password files end in LF and in CR LF. The same files are used for both encryption
    // and decryption.
    WriteText("p1", "file password one\n");
    WriteText("p2", "file password two\r\n");
    struct Case {
        std::string charset;
        std::string symbols;
    };
    const std::vector<Case> cases{
        {"numeric", "0123456789"},
        {"english+numeric", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"},
        {"mine.ucf", "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F@#"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        const std::vector<std::string> options{"--charset", c.charset,          "--password-file",
                                               "p1",        "--password2-file", "p2"};
        std::vector<std::string> encrypt{"encrypt"};
        encrypt.insert(encrypt.end(), options.begin(), options.end());
        // With an empty environment, only the password files can supply the passwords.
        const ProcessResult encrypted = Msg(encrypt, "short\n", {});
        ASSERT_EQ(encrypted.status, 0) << encrypted.err;
        const std::set<char> allowed = CharsOf(c.symbols);
        for (const char ch : CharsOf(encrypted.out)) {
            // The byte is printed as a number because it may not be printable.
            EXPECT_TRUE(allowed.count(ch)) << static_cast<int>(static_cast<unsigned char>(ch));
        }
        std::vector<std::string> decrypt{"decrypt"};
        decrypt.insert(decrypt.end(), options.begin(), options.end());
        const ProcessResult decrypted = Msg(decrypt, encrypted.out, {});
        ASSERT_EQ(decrypted.status, 0) << decrypted.err;
        EXPECT_EQ(decrypted.out, "short\n");
    }
}

TEST_F(MsgCommand, RefusalsAndForeignTextExitOne) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> env;
        int status;
        std::string err;
    };
    // Cases: equal passwords are refused. A first password of six bytes but three characters fails
    // the 4-character minimum, so length is counted in characters. Empty input has no source. Text
    // not made by the engine gets a warning and then "completed", yet still exits 1. A missing
    // charset file is reported with the system's reason. A times1 value of 11 is rejected with
    // status 2, and its error text is not compared.
    const std::vector<Case> cases{
        {"equal passwords",
         {"encrypt"},
         "x\n",
         {"TARNWICK_PASSWORD=abc", "TARNWICK_PASSWORD2=abc"},
         1,
         "Information: Passwords must be different!\n"},
        {"three characters in six bytes",
         {"encrypt"},
         "x\n",
         {"TARNWICK_PASSWORD=\xC3\xA4\xC3\xB6\xC3\xBC", "TARNWICK_PASSWORD2=abcd"},
         1,
         "Information: Passwords size must be 4 characters minimum!\n"},
        {"no input", {"decrypt"}, "", kPasswords, 1, "Information: No source!\n"},
        {"foreign text",
         {"decrypt"},
         "not engine output\n",
         kPasswords,
         1,
         "Warning: Not a VTR+ encryption!\nDecrypting completed.\n"},
        {"missing charset file",
         {"encrypt", "--charset", "missing.ucf"},
         "x\n",
         kPasswords,
         1,
         "Cannot open file \"missing.ucf\". No such file or directory\n"},
        {"times out of range", {"encrypt", "--times1", "11"}, "x\n", kPasswords, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult result = Msg(c.args, c.input, c.env);
        EXPECT_EQ(result.status, c.status) << result.err;
        // An empty expected error string means the standard error is not compared for that case.
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err);
        }
        // None of these refusals may write anything to standard output.
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(MsgCommand, HelpShowsMessageExamplesAndBothPasswordSources) {
    const std::string encryptExample = "tarnwick-cli msg encrypt --forced-enters > msg.txt";
    const std::string decryptExample = "tarnwick-cli msg decrypt < msg.txt";
    struct Case {
        std::vector<std::string> args;
        bool showsEncrypt;
        bool showsDecrypt;
    };
    const std::vector<Case> cases{
        {{"--help"}, true, true},
        {{"encrypt", "--help"}, true, false},
        {{"decrypt", "--help"}, false, true},
    };
    for (const Case& c : cases) {
        // The trace label is the first argument, a space and the second argument, if there is one.
        SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
        // Help needs no passwords, so the environment is empty.
        const ProcessResult result = Msg(c.args, "", {});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.find(encryptExample) != std::string::npos, c.showsEncrypt) << result.out;
        EXPECT_EQ(result.out.find(decryptExample) != std::string::npos, c.showsDecrypt) << result.out;
        // The comma after TARNWICK_PASSWORD is part of the search. Without it, that search would
        // also match inside TARNWICK_PASSWORD2.
        for (const char* source : {"--password-file", "TARNWICK_PASSWORD,", "--password2-file", "TARNWICK_PASSWORD2"}) {
            EXPECT_NE(result.out.find(source), std::string::npos) << source;
        }
        // The program's examples are about files, not messages.
        EXPECT_EQ(result.out.find("tarnwick-cli decode"), std::string::npos);
        EXPECT_EQ(result.out.find("tarnwick-cli test"), std::string::npos);
    }
}

} // namespace
