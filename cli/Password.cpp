#include "cli/Password.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

void Wipe(std::string& text) {
    OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// The first line of the file, without its line break.
bool ReadPasswordFile(const std::string& path, std::string& password) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    return true;
}

} // namespace

std::string PromptPassword(const std::string& prompt) {
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (tty == nullptr) {
        return {};
    }
    const int fd = ::fileno(tty);
    termios old{};
    const bool haveTermios = ::tcgetattr(fd, &old) == 0;
    if (haveTermios) {
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs((prompt + " ").c_str(), tty);
    std::fflush(tty);
    std::string password;
    for (int c = std::fgetc(tty); c != EOF && c != '\n'; c = std::fgetc(tty)) {
        password.push_back(static_cast<char>(c));
    }
    if (haveTermios) {
        ::tcsetattr(fd, TCSAFLUSH, &old);
    }
    std::fputs("\n", tty);
    std::fclose(tty);
    return password;
}

int CountUtf8Characters(const std::string& text) {
    int count = 0;
    for (const unsigned char c : text) {
        if ((c & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

PasswordStatus ObtainPassword(const std::string& passwordFile, bool confirm, std::string& password) {
    return ObtainPassword(PasswordSource{}, passwordFile, confirm, password);
}

PasswordStatus ObtainPassword(const PasswordSource& source, const std::string& passwordFile, bool confirm,
                              std::string& password) {
    Wipe(password);
    if (!passwordFile.empty()) {
        if (!ReadPasswordFile(passwordFile, password)) {
            Wipe(password);
            std::cerr << "Cannot read the password file " << passwordFile << std::endl;
            return PasswordStatus::FileUnreadable;
        }
        return PasswordStatus::Ok;
    }
    if (const char* env = std::getenv(source.variable)) {
        password = env;
        return PasswordStatus::Ok;
    }
    password = PromptPassword(source.prompt);
    if (!confirm) {
        return PasswordStatus::Ok;
    }
    std::string again = PromptPassword(source.againPrompt);
    const bool same = again == password;
    Wipe(again);
    if (!same) {
        Wipe(password);
        std::cerr << "The passwords do not match." << std::endl;
        return PasswordStatus::Mismatch;
    }
    return PasswordStatus::Ok;
}

} // namespace tarnwick::cli
