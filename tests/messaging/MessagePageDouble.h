#pragma once

// A messaging page for the tests: fixed settings and lines, every box recorded, the destination kept as
// lines. The engine behind the actions is the real one.

#include "messaging/Messaging.h"
#include "vtrplus/VTRplus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::testing {

enum class Box { Plain, Information, Warning };

struct RecordedBox {
    Box kind;
    std::string text;
    bool operator==(const RecordedBox&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const RecordedBox& box) {
    static const char* kinds[] = {"plain", "information", "warning"};
    return out << kinds[static_cast<int>(box.kind)] << " \"" << box.text << "\"";
}

class PageDouble : public MessagePage {
public:
    MessageSettings settings;
    std::vector<std::string> source;
    std::vector<std::string> charset;
    std::vector<std::string> destination{"untouched"};
    std::vector<RecordedBox> boxes;
    int writes = 0;

    PageDouble() {
        settings.password1 = "first secret";
        settings.password2 = "second secret";
        settings.password1Chars = 12;
        settings.password2Chars = 13;
    }

    void ShowMessage(const std::string& text) override { boxes.push_back({Box::Plain, text}); }
    void ShowInformation(const std::string& text) override { boxes.push_back({Box::Information, text}); }
    void ShowWarning(const std::string& text) override { boxes.push_back({Box::Warning, text}); }
    MessageSettings ReadMessageSettings() override { return settings; }
    std::vector<std::string> SourceLines() override { return source; }
    std::vector<std::string> UserCharsetLines() override { return charset; }
    void WriteDestination(const std::vector<std::string>& lines) override {
        destination = lines;
        ++writes;
    }
};

// How many sessions the engine holds open, asked of the engine itself: a probe session is started and
// ending it reports how many are left. -1 when the engine refuses the probe (its session stack is full).
inline int OpenEngineSessions() {
    static const uint8_t probe[] = {'p', 'r', 'o', 'b', 'e'};
    if (VTR_StartSession(probe, sizeof(probe) - 1, sizeof(probe)) == -1) {
        return -1;
    }
    return VTR_EndLastSession();
}

} // namespace tarnwick::testing
