#include "EngineStatus.h"

#include "core/Words.h"

#include <QLocale>

namespace EngineStatuses {

QString label(EngineStatus status)
{
    switch (status) {
    case EngineStatus::paused:
        return QStringLiteral("Auto-mount paused");
    case EngineStatus::unreachable:
        return QStringLiteral("NAS unreachable");
    case EngineStatus::noCredential:
        return QStringLiteral("No ") + Words::keyring + QStringLiteral(" credential");
    case EngineStatus::allMounted:
        return QStringLiteral("All shares mounted");
    case EngineStatus::partial:
        return QStringLiteral("Some shares not mounted");
    case EngineStatus::working:
        return QStringLiteral("Checking\u2026");
    }
    return {};
}

QString symbolName(EngineStatus status)
{
    switch (status) {
    case EngineStatus::paused:
        return QStringLiteral("externaldrive.badge.minus");
    case EngineStatus::unreachable:
        return QStringLiteral("externaldrive.badge.xmark");
    case EngineStatus::noCredential:
        return QStringLiteral("externaldrive.badge.questionmark");
    case EngineStatus::allMounted:
        return QStringLiteral("externaldrive.fill.badge.checkmark");
    case EngineStatus::partial:
        return QStringLiteral("externaldrive.badge.exclamationmark");
    case EngineStatus::working:
        return QStringLiteral("externaldrive.badge.timelapse");
    }
    return {};
}

} // namespace EngineStatuses

ShareStatus::ShareStatus(Kind kind, const QString& text, const QDateTime& until, bool refusedLogin)
    : m_kind(kind), m_text(text), m_until(until), m_refusedLogin(refusedLogin)
{}

ShareStatus ShareStatus::mounted(const QString& path)
{
    return {Kind::mounted, path};
}

ShareStatus ShareStatus::staleSuspected(const QString& path)
{
    return {Kind::staleSuspected, path};
}

ShareStatus ShareStatus::backoff(const QDateTime& until, bool refusedLogin)
{
    return {Kind::backoff, QString(), until, refusedLogin};
}

ShareStatus ShareStatus::loginRefused(const QString& message)
{
    return {Kind::error, message, {}, true};
}

ShareStatus ShareStatus::ejected(const QDateTime& until)
{
    return {Kind::ejected, QString(), until};
}

ShareStatus ShareStatus::error(const QString& message)
{
    return {Kind::error, message};
}

ShareStatus ShareStatus::noCredential(const QString& host)
{
    return {Kind::noCredential, host};
}

ShareStatus ShareStatus::unmounted()
{
    return {};
}

ShareStatus ShareStatus::mounting()
{
    return {Kind::mounting, QString()};
}

QString ShareStatus::label() const
{
    switch (m_kind) {
    case Kind::mounted:
        return QStringLiteral("Mounted at ") + m_text;
    case Kind::staleSuspected:
        return QStringLiteral("Not responding \u2014 confirming\u2026");
    case Kind::backoff:
        return QStringLiteral("Backing off until ") +
               QLocale().toString(m_until.toLocalTime().time(), QLocale::ShortFormat);
    case Kind::error:
        return m_text;
    case Kind::noCredential:
        return QStringLiteral("No saved password for ") + m_text;
    case Kind::unmounted:
        return QStringLiteral("Not mounted");
    case Kind::mounting:
        return QStringLiteral("Mounting\u2026");
    case Kind::ejected:
        return QStringLiteral("Ejected \u2014 mounts again at ") +
               QLocale().toString(m_until.toLocalTime().time(), QLocale::ShortFormat) + QStringLiteral(", or press Mount");
    }
    return {};
}
