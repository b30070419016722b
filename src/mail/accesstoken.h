#pragma once

#include <QStringView>

namespace mail {

// Whether `token` can stand as an OAuth 2.0 access token: one or more printable ASCII
// characters, no blank among them. Anything else is no token but, say, a usage text, a
// prompt or a page, and could end a SASL response's fields or the command line early.
// The SMTP login, the sign-in and the token command each take a token only when it passes.
bool isPrintableToken(QStringView token);

} // namespace mail
