#pragma once

#include <QByteArrayList>
#include <QJsonArray>
#include <QString>

// Python's email package as a strict mail reader (readmessages.py): each message is
// parsed under the default policy and described as one JSON object (headers as decoded,
// defects, mailboxes, the Date as an instant, each part's decoded text and payload), in
// the order given. When Python cannot be run or fails, the test fails and the list is
// empty.
QJsonArray readBack(const QByteArrayList &messages);

// The BMP code points that Python's gb2312 codec encodes exactly as its gb18030 codec.
QJsonArray gb2312CodePointsFromPython(QString *error);
