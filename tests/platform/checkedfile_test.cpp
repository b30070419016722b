#include "platform/checkedfile.h"
#include "platform/textfile.h"

#include "support/specialfiles.h"
#include "support/testfiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace platform;

namespace {

#ifndef _WIN32
// Nothing that is not a regular file is ever opened: a FIFO would block the open, a
// device never end, a folder read as an empty file. Each is refused with a sentence that
// names it and says what it is.
TEST(CheckedFile, RefusesEverythingButARegularFileWithoutOpeningIt)
{
    QTemporaryDir dir;
    const QList<SpecialFile> specials = makeSpecialFiles(dir.path());
    ASSERT_FALSE(specials.isEmpty());
    FifoWatch watch(specials.first().path);
    for (const SpecialFile &special : specials) {
        SCOPED_TRACE(special.label);
        QByteArray bytes = "stale";
        const FileCheck check = CheckedFile::read(special.path, 1024, &bytes);
        EXPECT_EQ(check.problem, FileCheck::Problem::NotRegular);
        EXPECT_TRUE(bytes.isEmpty());
        EXPECT_EQ(check.text(special.path),
                  QStringLiteral("无法读取文件 %1：不是普通文件，而是%2。")
                      .arg(special.path, special.kindText));

        // The store's reader: such a file is not "missing", so a list is never written
        // over it.
        QString error;
        EXPECT_EQ(TextFile::readBytes(special.path, &bytes, &error), TextFile::ReadResult::Failed);
        EXPECT_TRUE(error.contains(QStringLiteral("不是普通文件"))) << error.toStdString();
    }
    EXPECT_FALSE(watch.wasOpened());
}
#endif

TEST(CheckedFile, ReadsARegularFileWithinItsLimitAndNothingBeyond)
{
    QTemporaryDir dir;
    const QString file = TestFiles::writeIn(dir.path(), QStringLiteral("f"), "0123456789");
    const QString empty = TestFiles::writeIn(dir.path(), QStringLiteral("e"), {});
    const struct
    {
        const char *label;
        QString path;
        qint64 limit;
        FileCheck::Problem problem;
        QByteArray bytes;
    } cases[] = {
        {"at the limit", file, 10, FileCheck::Problem::None, "0123456789"},
        {"no limit", file, CheckedFile::kNoLimit, FileCheck::Problem::None, "0123456789"},
        {"one byte over", file, 9, FileCheck::Problem::TooLarge, {}},
        {"empty", empty, 0, FileCheck::Problem::None, {}},
        {"missing", dir.filePath(QStringLiteral("none")), 10, FileCheck::Problem::Missing, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        QByteArray bytes = "stale";
        const FileCheck check = CheckedFile::read(c.path, c.limit, &bytes);
        EXPECT_EQ(check.problem, c.problem);
        EXPECT_EQ(bytes, c.bytes);
    }
    FileCheck check;
    check.problem = FileCheck::Problem::TooLarge;
    check.limit = 4 * 1024 * 1024;
    EXPECT_EQ(check.text(QStringLiteral("/x/ca.pem")),
              QStringLiteral("无法读取文件 /x/ca.pem：文件太大（超过 4 MiB）。"));
}

} // namespace
