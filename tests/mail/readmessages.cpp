#include "readmessages.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QJsonArray runScript(const QStringList &args, QString *error)
{
    QProcess python;
    python.start(QStringLiteral(MAIL_PYTHON3),
                 QStringList{QStringLiteral(MAIL_SCRIPT_DIR "/readmessages.py")} + args);
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        *error = QStringLiteral("readmessages.py failed: %1 %2")
                     .arg(python.errorString(), QString::fromUtf8(python.readAllStandardError()));
        return {};
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(python.readAllStandardOutput(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        *error =
            QStringLiteral("readmessages.py gave no JSON list: %1").arg(parseError.errorString());
        return {};
    }
    return doc.array();
}

QJsonArray readWithPython(const QByteArrayList &messages, QString *error)
{
    QTemporaryDir dir;
    QStringList paths;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("%1.eml").arg(i));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(messages.at(i)) != messages.at(i).size()) {
            *error = QStringLiteral("cannot write %1").arg(path);
            return {};
        }
        paths.append(path);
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
