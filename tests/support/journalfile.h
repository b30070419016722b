#pragma once

#include "platform/textcodec.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The run journal (Vantorrun.log) as a test reads it from the disk: one event a line.
struct JournalEvent
{
    QDateTime at; // when the line was written, on the writer's clock
    QString event;
    QStringList fields; // after the event's name
};

// Every event in the journal at `path`; none when there is no journal yet.
inline QList<JournalEvent> readJournal(const QString &path)
{
    QList<JournalEvent> events;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return events;
    const QString text = platform::TextCodec::decode(file.readAll());
    for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        QStringList fields = line.split(u'|');
        if (fields.size() < 2)
            continue;
        const QDateTime at = QDateTime::fromString(fields.takeFirst(), Qt::ISODate);
        const QString event = fields.takeFirst();
        events << JournalEvent{at.toLocalTime(), event, fields};
    }
    return events;
}

// How many of `journal`'s events are `event` for the run `runId`.
inline int countJournalEvents(const QList<JournalEvent> &journal, const QString &event,
                              const QString &runId)
{
    int n = 0;
    for (const JournalEvent &e : journal)
        n += e.event == event && e.fields.value(0) == runId;
    return n;
}
