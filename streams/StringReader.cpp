/*
 * Installs the inherited bs directly, so no FolderItem is involved.
 */
#include "streams/StringReader.h"

#include "platform/BinaryStream.h"

StringReader::StringReader(std::string bytes) { bs = std::make_shared<BinaryStream>(std::move(bytes)); }
