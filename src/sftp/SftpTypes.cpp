#include "SftpTypes.h"

#include <QLocale>

QString progressText(qint64 done, qint64 total)
{
    const QLocale locale;
    QString text = locale.formattedDataSize(done);
    if (total > 0) {
        text += QStringLiteral(" of ") + locale.formattedDataSize(total);
    }
    return text;
}

QString SFTPError::description() const
{
    switch (kind) {
    case Kind::auth:
        return QStringLiteral("Authentication failed \u2014 check the username, key or password.");
    case Kind::timeout:
        return QStringLiteral("The server didn't respond in time.");
    case Kind::cancelled:
        return message.isEmpty() ? QStringLiteral("Stopped.") : message;
    case Kind::failed:
        break;
    }
    return message;
}
