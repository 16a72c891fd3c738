#include "resources/Resources.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitBrisvaneQrc() { Q_INIT_RESOURCE(brisvane); }

namespace BrisvaneResources {

void InitResources() {
    static std::once_flag once;
    std::call_once(once, InitBrisvaneQrc);
}

} // namespace BrisvaneResources
