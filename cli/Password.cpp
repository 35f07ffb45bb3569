#include "cli/Password.h"

#include "base/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace tarnwick::cli {

namespace {

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

// The first line of the file, without its line break, read straight into secret pages: no stream
// buffer keeps a copy. A pipe is a fine source (a shell's <(...)); what is read past the line is
// wiped.
PasswordStatus ReadPasswordFile(const std::string& path, SecretBytes& password) {
    // "-" is standard input: a password through a pipe.
    const Descriptor file(path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                      : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        return PasswordStatus::FileUnreadable;
    }
    // One byte more than a line may have tells a line that is too long from one that just fits.
    const std::size_t room = kMaxPasswordFileLine + 1;
    password.reserve(room);
    char* bytes = password.writable();
    std::size_t got = 0;
    const char* lineEnd = nullptr;
    while (got < room && lineEnd == nullptr) {
        const ssize_t n = ::read(file.get(), bytes + got, room - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            password.resize(0);
            return PasswordStatus::FileUnreadable;
        }
        if (n == 0) {
            break;
        }
        lineEnd = static_cast<const char*>(std::memchr(bytes + got, '\n', static_cast<std::size_t>(n)));
        got += static_cast<std::size_t>(n);
    }
    std::size_t length = lineEnd != nullptr ? static_cast<std::size_t>(lineEnd - bytes) : got;
    if (length > kMaxPasswordFileLine) {
        password.resize(0);
        return PasswordStatus::FileTooLong;
    }
    if (length > 0 && bytes[length - 1] == '\r') {
        --length;
    }
    password.resize(length);
    return PasswordStatus::Ok;
}

} // namespace

SecretBytes PromptPassword(const std::string& prompt) {
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (tty == nullptr) {
        return {};
    }
    // Unbuffered, so that no stream buffer holds the typed line.
    std::setvbuf(tty, nullptr, _IONBF, 0);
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
    SecretBytes password;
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

int CountUtf8Characters(std::string_view text) {
    int count = 0;
    for (const unsigned char c : text) {
        if ((c & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

PasswordStatus ObtainPassword(const std::string& passwordFile, bool confirm, SecretBytes& password) {
    return ObtainPassword(PasswordSource{}, passwordFile, confirm, password);
}

PasswordStatus ObtainPassword(const PasswordSource& source, const std::string& passwordFile, bool confirm,
                              SecretBytes& password) {
    password.clear();
    if (!passwordFile.empty()) {
        const PasswordStatus read = ReadPasswordFile(passwordFile, password);
        const int error = errno;
        // The name is the user's, printed as every other name is: a control byte never reaches the terminal.
        if (read == PasswordStatus::FileUnreadable) {
            std::cerr << "Cannot read the password file " << PrintableText(passwordFile) << ": " << std::strerror(error)
                      << std::endl;
        } else if (read == PasswordStatus::FileTooLong) {
            std::cerr << "The password file " << PrintableText(passwordFile) << " has no line break within its first "
                      << kMaxPasswordFileLine / 1024 << " KiB; a password is at most that long." << std::endl;
        }
        return read;
    }
    if (const char* env = std::getenv(source.variable)) {
        password.assign(env);
        return PasswordStatus::Ok;
    }
    password = PromptPassword(source.prompt);
    if (!confirm) {
        return PasswordStatus::Ok;
    }
    const SecretBytes again = PromptPassword(source.againPrompt);
    if (again != password) {
        password.clear();
        std::cerr << "The passwords do not match." << std::endl;
        return PasswordStatus::Mismatch;
    }
    return PasswordStatus::Ok;
}

} // namespace tarnwick::cli
