#include "zip/archive/ZipArchiveBase.h"

void ZipArchiveBase::z_readDirectory(bool /*recover*/, bool /*pairAppleDouble*/, bool& /*abort*/) {
    // This build writes archives only; an existing archive does not open.
    errmsg = "Reading existing archives is not available";
}
