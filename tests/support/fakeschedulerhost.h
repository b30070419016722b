#pragma once

#include "tasks/schedulerhost.h"

#include <QStringList>

#include <functional>

// Records what the scheduler asks of its window, in order, one entry per call:
// "window", "status <text>", "notice <caption>|<text>", "error <text>".
class FakeSchedulerHost final : public tasks::SchedulerHost
{
public:
    void showWindow() override { events << QStringLiteral("window"); }
    void showMailStatus(const QString &text) override
    {
        events << QStringLiteral("status ") + text;
        status = text;
    }
    void showNotice(const QString &caption, const QString &text) override
    {
        events << QStringLiteral("notice ") + caption + u'|' + text;
        if (onNotice)
            onNotice();
    }
    void reportError(const QString &text) override { events << QStringLiteral("error ") + text; }

    QStringList eventsStartingWith(const QString &prefix) const
    {
        QStringList out;
        for (const QString &e : events) {
            if (e.startsWith(prefix))
                out << e.mid(prefix.size());
        }
        return out;
    }

    QStringList events;
    QString status;
    std::function<void()> onNotice;
};
