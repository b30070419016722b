#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <memory>

namespace platform {

// A file of the user's own (mode 0600) in the temporary folder, named after `nameTemplate`
// ("name-XXXXXX.ext"), holding `content`: for a program that must be handed a path to
// something the program keeps inside itself, such as the help page for a browser. The file
// goes when the returned object does; null when it could not be written whole.
std::unique_ptr<QTemporaryFile> temporaryCopy(const QString &nameTemplate,
                                              const QByteArray &content);

} // namespace platform
