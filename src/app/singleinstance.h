#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// Keeps one copy of the program per data folder: two copies would overwrite each
// other's saves. The first copy holds a lock file in the data folder and listens; a
// second start asks it to come forward and then leaves.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the only copy. False when another copy runs; it has
    // then been asked to show its window.
    bool claim();

Q_SIGNALS:
    void showRequested();

private:
    void listen();

    QString m_serverName;
    QLockFile m_lock;
    QLocalServer *m_server = nullptr;
};
