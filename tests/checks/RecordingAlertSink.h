/*
 * Collects alert messages in call order and answers text lookups from a map the test fills,
 * falling back to the English text.
 */
#pragma once

#include "checks/IAlertSink.h"

#include <map>
#include <string>
#include <vector>

// Records the checks' message boxes instead of showing them; installed for its lifetime.
class RecordingAlertSink : public IAlertSink {
public:
    RecordingAlertSink() { SetAlertSink(this); }
    ~RecordingAlertSink() override { SetAlertSink(nullptr); }
    // A copy would not be the installed sink, yet its destructor would uninstall the original.
    RecordingAlertSink(const RecordingAlertSink&) = delete;
    RecordingAlertSink& operator=(const RecordingAlertSink&) = delete;

    void MsgBox(const std::string& message) override { messages.push_back(message); }
    std::string LocalizedText(std::string_view key, std::string_view english) const override {
        const auto it = translations.find(std::string(key));
        return it == translations.end() ? std::string(english) : it->second;
    }

    std::vector<std::string> messages;
    std::map<std::string, std::string> translations;
};
