#pragma once

// A device that yields the given bytes up to a limit and then fails every read, to show
// what the client does with an attachment that becomes unreadable half-way.

#include <QIODevice>

class FailingDevice : public QIODevice
{
    Q_OBJECT

public:
    FailingDevice(QByteArray content, qint64 failAfter, QObject *parent = nullptr);
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_content.size(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_content;
    qint64 m_failAfter;
    qint64 m_pos = 0;
};
