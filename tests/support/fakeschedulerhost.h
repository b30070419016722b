#pragma once

#include "tasks/schedulerhost.h"

#include <QStringList>

#include <functional>

// Records what the scheduler asks of its window, in order, one entry per call:
// "window", "status <text>", "notice <caption>|<text>", "content <action>:<subject>|<body
// lines, each followed by CR LF>" and what the run's report says went wrong (see
// outcomeOf()), "error <text>", "missed <subject> <due>", "uncertain <subject>".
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
    void showRunReport(const tasks::RunReport &report) override
    {
        events << QStringLiteral("content ") + report.entry.action + u':' + report.entry.subject +
                      u'|' + report.detail.bodyText() + outcomeOf(report);
        reports << report;
        if (onNotice)
            onNotice();
    }
    void reportError(const QString &text) override { events << QStringLiteral("error ") + text; }
    void askAboutMissedRuns(const QList<tasks::RunDecision> &runs) override
    {
        for (const tasks::RunDecision &run : runs)
            events << QStringLiteral("missed ") + run.subject + u' ' +
                          run.due.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        missed = runs;
    }
    void askAboutUncertainRuns(const QList<tasks::RunDecision> &runs) override
    {
        for (const tasks::RunDecision &run : runs)
            events << QStringLiteral("uncertain ") + run.subject;
        uncertain = runs;
    }

    // "|failed <reason>|retry HH:mm" or "|failed <reason>|resend" for a mail that did not go,
    // "|unsure <reason>" for one that may have gone, "|refused <refusal>" for one the server
    // took for some recipients only; nothing for a reminder or a mail that went to all.
    static QString outcomeOf(const tasks::RunReport &report)
    {
        switch (report.outcome) {
        case tasks::RunReport::Outcome::Failed:
            return QStringLiteral("|failed ") + report.failure +
                   (report.retryAt.isValid() ? QStringLiteral("|retry ") +
                                                   report.retryAt.toString(QStringLiteral("HH:mm"))
                                             : QStringLiteral("|resend"));
        case tasks::RunReport::Outcome::MayHaveArrived:
            return QStringLiteral("|unsure ") + report.failure;
        case tasks::RunReport::Outcome::Sent:
            return report.refused.isEmpty() ? QString()
                                            : QStringLiteral("|refused ") + report.refused;
        case tasks::RunReport::Outcome::Shown:
            break;
        }
        return {};
    }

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
    QList<tasks::RunDecision> missed;
    QList<tasks::RunDecision> uncertain;
    QList<tasks::RunReport> reports;
    std::function<void()> onNotice;
};
