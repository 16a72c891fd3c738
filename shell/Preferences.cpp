#include "shell/Preferences.h"

#include <QGuiApplication>
#include <limits>

namespace Preferences {

bool pAutoClose = true;
int64_t pWinLeft = -1;
int64_t pWinTop = -1;
std::unique_ptr<PrefsClass> Prefs;

namespace {

ModifierQuery& CurrentModifierQuery() {
    static ModifierQuery query;
    return query;
}

Qt::KeyboardModifiers HeldModifiers() {
    if (const ModifierQuery& query = CurrentModifierQuery()) {
        return query();
    }
    return QGuiApplication::queryKeyboardModifiers();
}

void ReadInteger(const char* key, int64_t& target) {
    if (!Prefs->Has(key)) {
        return;
    }
    const QJsonValue value = Prefs->Get(key);
    // toInteger answers its default for anything that is not an integral number in range.
    if (value.isDouble()) {
        const qint64 unset = std::numeric_limits<qint64>::min();
        if (const qint64 number = value.toInteger(unset); number != unset) {
            target = number;
        }
    }
}

} // namespace

void Initialize(const std::string& appName) { Prefs = std::make_unique<PrefsClass>(appName); }

void SetDefault() {
    pAutoClose = true;
    pWinLeft = -1;
    pWinTop = -1;
}

void Raed() {
    Initialize(kAppName);
    if (!Prefs) {
        return;
    }
    // The Mac's Option+Command is Alt+Ctrl here; one of them alone is ordinary use.
    const Qt::KeyboardModifiers held = HeldModifiers();
    if (held.testFlag(Qt::AltModifier) && held.testFlag(Qt::ControlModifier)) {
        Prefs->Remove();
        SetDefault();
    }
    if (!Prefs->Load()) {
        SetDefault();
    }
    // The program writes only true or false here; anything else is a file it did not
    // write, treated like one without the member.
    if (Prefs->Has("AutoClose") && Prefs->Get("AutoClose").isBool()) {
        pAutoClose = Prefs->Get("AutoClose").toBool();
    } else {
        SetDefault();
    }
    ReadInteger("WinLeft", pWinLeft);
    ReadInteger("WinTop", pWinTop);
}

void Save() {
    if (!Prefs) {
        return;
    }
    Prefs->Set("AutoClose", pAutoClose);
    Prefs->Set("WinLeft", static_cast<qint64>(pWinLeft));
    Prefs->Set("WinTop", static_cast<qint64>(pWinTop));
    Prefs->Save();
}

void SetModifierQuery(ModifierQuery query) { CurrentModifierQuery() = std::move(query); }

} // namespace Preferences
