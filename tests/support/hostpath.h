#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The tests' peers (the SMTP server, openssl, the helper scripts) are the Linux host's
// programs, also when the test itself is a Windows program run under Wine: a path the test
// hands to one of them is given as the host sees it, and their outcome is read through
// files, since Wine cannot follow a host program's end, exit code or output.
QString hostPath(const QString &path);

// True when this Windows program runs under Wine rather than on Windows.
bool runsUnderWine();

struct HostRun
{
    bool ended = false; // within the time given; else it was killed
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QString error; // why it did not run or end, for a failure message

    bool succeeded() const { return ended && exitCode == 0; }
};

// Runs one host program to its end, in `workingDir` when one is given; events are handled
// meanwhile, so a peer in this process (a listener the program floods) goes on answering.
HostRun runOnHost(const QString &program, const QStringList &args, int timeoutMs,
                  const QString &workingDir = {});

// Why a test of TLS with the tests' private certificate authority cannot run under Wine 8.0:
// its chain builder does not find an issuer given beside the system's roots (RSA keys), and
// its Schannel fails to decrypt with P-256 keys. Windows itself does both.
inline constexpr const char *kWineTlsGap =
    "Wine's Schannel cannot verify against the tests' private CA";

// Why a test of GB18030 beyond GBK cannot run under Wine 8.0: it has no code page 54936, only
// its GBK part (936), which the program then uses. Windows has had 54936 since XP.
inline constexpr const char *kWineGb18030Gap =
    "Wine has no code page 54936 (GB18030), only GBK's 936";

// A test that sets the machine's zone through TZ: a Windows program takes its zone from the
// system's settings, and Wine's from the host as its server started.
inline constexpr const char *kWindowsTzGap =
    "a Windows program does not take its time zone from TZ";

// Wine 8.0 does not know every zone Windows knows by its IANA name.
inline constexpr const char *kWineZoneGap = "Wine does not know every IANA time zone";

// A bound on the test's own CPU time: under Wine every system call costs more.
inline constexpr const char *kWineCpuGap = "a CPU-time bound does not hold under Wine";
