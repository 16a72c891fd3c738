#pragma once

// Where the checks' message boxes go. The checks run without a user interface of their
// own: the application installs a sink that shows a modal message box and looks up
// localised texts; tests install a recording one. Without a sink, messages are dropped.

#include <string>
#include <string_view>

class IAlertSink {
public:
    virtual ~IAlertSink() = default;
    // The framework's simple message box (MsgBox): one text, one OK button.
    virtual void MsgBox(const std::string& message) = 0;
    // The localised text of a constant such as "RegExOstrel.kAlert_Metacharacters".
    virtual std::string LocalizedText(std::string_view key, std::string_view english) const {
        (void)key;
        return std::string(english);
    }
};

// The sink is not owned; the caller keeps it alive while it is installed. Main thread only.
void SetAlertSink(IAlertSink* sink);
IAlertSink* AlertSink();
