/*
 * Hands out the archive's folder tree, kept between calls and built when none is held or rebuild
 * is set.
 */
#include "platform/Exceptions.h"
#include "zip/archive/ZipArchive.h"
#include "zip/archive/ZipFolderItem.h"

std::shared_ptr<ZipFolderItem> ZipArchive::Tree(bool rebuild) {
    if (!entriesRead) {
        throw RuntimeException("the archive is not open");
    }
    if (!d->tree || rebuild) {
        d->tree = ZipFolderItem::MakeRoot(*d, mSelf);
    }
    return d->tree;
}
