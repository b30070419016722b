/*
 * Writes given bytes to a new temporary file and hands over its owner.
 */
#include "temporaryfile.h"

#include <QDir>

namespace platform {

std::unique_ptr<QTemporaryFile> temporaryCopy(const QString &nameTemplate,
                                              const QByteArray &content)
{
    auto copy = std::make_unique<QTemporaryFile>(QDir::tempPath() + u'/' + nameTemplate);
    // Without the flush, bytes could still sit in Qt's buffer when another program opens the path.
    if (!copy->open() || copy->write(content) != content.size() || !copy->flush())
        return nullptr;
    return copy;
}

} // namespace platform
