#include "autostart.h"

#include "textfile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace platform {

namespace {

// The Exec key of a desktop entry has three layers of escaping: inside a quoted argument
// '"', '`', '$' and '\\' take a backslash; '%' starts a field code and is written twice;
// and the value as a whole escapes backslashes and control characters once more. A path
// with a blank, a quote or a percent sign must still start the right program.
QString quoteExec(const QString &path)
{
    QString argument;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            argument += u'\\';
        else if (c == u'%')
            argument += u'%';
        argument += c;
    }
    QString value = u'"' + argument + u'"';
    value.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    value.replace(u'\n', QStringLiteral("\\n"));
    value.replace(u'\t', QStringLiteral("\\t"));
    value.replace(u'\r', QStringLiteral("\\r"));
    return value;
}

class XdgAutostart final : public Autostart
{
public:
    explicit XdgAutostart(QString configFolder)
        : m_configFolder(std::move(configFolder))
    {
        if (m_configFolder.isEmpty())
            m_configFolder =
                QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }

    bool enable(const QString &executablePath, QString *error) override
    {
        const QString folder = m_configFolder + QStringLiteral("/autostart");
        const QStringList entry = {
            QStringLiteral("[Desktop Entry]"),
            QStringLiteral("Type=Application"),
            QStringLiteral("Name=") + kAutostartName,
            QStringLiteral("Exec=") + quoteExec(executablePath),
            QStringLiteral("X-GNOME-Autostart-enabled=true"),
        };
        QByteArray text;
        for (const QString &line : entry)
            text += line.toUtf8() + '\n';
        if (!QDir().mkpath(folder) || !TextFile::writeBytes(path(), text)) {
            if (error)
                *error = failure();
            return false;
        }
        return true;
    }

    bool disable(QString *error) override
    {
        QFile file(path());
        if (file.exists() && !file.remove()) {
            if (error)
                *error = QStringLiteral("Failed to delete '%1'").arg(kAutostartName);
            return false;
        }
        return true;
    }

    bool isEnabled() const override { return QFile::exists(path()); }

private:
    QString path() const
    {
        return m_configFolder + QStringLiteral("/autostart/") + kAutostartName +
               QStringLiteral(".desktop");
    }
    static QString failure()
    {
        return QStringLiteral("Failed to set data for '%1'").arg(kAutostartName);
    }

    QString m_configFolder;
};

} // namespace

std::unique_ptr<Autostart> createPlatformAutostart(const QString &configFolder)
{
    return std::make_unique<XdgAutostart>(configFolder);
}

} // namespace platform
