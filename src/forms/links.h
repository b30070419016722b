#pragma once

#include <QString>

namespace forms {

// The maker's addresses, in one place so a rebranded build changes only this file.
namespace Links {

// The banner strip shows a page bundled with the program: a 52-pixel strip is no reason
// to reach out to the network at every start.
inline const QString kBannerUrl = QStringLiteral("qrc:/today.html");
// The help page is bundled too; the desktop's browser opens a copy of it.
inline const QString kHelpResource = QStringLiteral(":/vantor.htm");
inline const QString kContact = QStringLiteral("mailto:author@vantoreshel.org");

} // namespace Links

} // namespace forms
