#pragma once

// Shared pieces of the mail tests: a builder whose attachments can be swapped for failing
// devices.

#include "mail/messagebuilder.h"
#include "support/testfiles.h"

#include <QIODevice>

#include <functional>

inline QString S(const char *s)
{
    return QString::fromUtf8(s);
}

// A builder whose attachments a test may open itself.
class TestBuilder : public mail::MessageBuilder
{
public:
    using MessageBuilder::MessageBuilder;
    std::function<std::unique_ptr<QIODevice>(const QString &path)> openHook;

protected:
    std::unique_ptr<QIODevice> openAttachment(const QString &path, QString *error) override
    {
        if (openHook)
            return openHook(path);
        return MessageBuilder::openAttachment(path, error);
    }
};
