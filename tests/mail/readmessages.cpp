/*
 * Has a Python script read messages or list code points, and hands its JSON array to the tests.
 * readBack() goes through readWithPython(), which saves each message to a file, and then
 * runScript(); the gb2312 query calls runScript() directly. A failure travels as an empty array
 * with its text in *error, and readBack() turns a wrong count into a test failure.
 */
#include "readmessages.h"

#include "support/hostpath.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QJsonArray runScript(const QStringList &args, QString *error)
{
    const HostRun python =
        runOnHost(QStringLiteral(MAIL_PYTHON3),
                  QStringList{QStringLiteral(MAIL_SCRIPT_DIR "/readmessages.py")} + args, 60000);
    if (!python.succeeded()) {
        *error = QStringLiteral("readmessages.py failed: %1 %2")
                     .arg(python.error, QString::fromUtf8(python.err));
        return {};
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(python.out, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        *error =
            QStringLiteral("readmessages.py gave no JSON list: %1").arg(parseError.errorString());
        return {};
    }
    return doc.array();
}

QJsonArray readWithPython(const QByteArrayList &messages, QString *error)
{
    // Must outlive the runScript() call below, since its destructor deletes the files the script
    // reads.
    QTemporaryDir dir;
    QStringList paths;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("%1.eml").arg(i));
        // Scoped to one pass of the loop, so the file is flushed and closed before the script
        // starts.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(messages.at(i)) != messages.at(i).size()) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return {};
        }
        paths.append(hostPath(path));
    }
    return runScript(paths, error);
}

} // namespace

QJsonArray readBack(const QByteArrayList &messages)
{
    QString error;
    const QJsonArray read = readWithPython(messages, &error);
    EXPECT_EQ(read.size(), messages.size()) << error.toStdString();
    return read;
}

QJsonArray gb2312CodePointsFromPython(QString *error)
{
    return runScript({QStringLiteral("--gb2312")}, error);
}
