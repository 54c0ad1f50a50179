#include "DeletionPlan.h"

#include <QLocale>

namespace {

QString counted(qsizetype n)
{
    return QLocale(QLocale::English).toString(qint64(n));
}

} // namespace

bool DeletionPlan::isMassRemoval(qsizetype removed, qsizetype total, bool otherSideEmpty)
{
    return (removed > massRemovalFloor && removed * 2 > total) || (removed > 0 && otherSideEmpty);
}

namespace {

/// Whether `rel` is one of `names`, or lies in a folder that is.
bool isOrIsBelow(const QString& rel, const QSet<QString>& names)
{
    for (qsizetype slash = rel.indexOf(QLatin1Char('/')); slash > 0; slash = rel.indexOf(QLatin1Char('/'), slash + 1)) {
        if (names.contains(rel.left(slash))) {
            return true;
        }
    }
    return names.contains(rel);
}

} // namespace

DeletionPlan::TwoWay DeletionPlan::twoWay(const Snapshot& snapshot, const Snapshot& local,
                                          const Snapshot& remote, const QSet<QString>& untouchable,
                                          bool allowMassRemoval)
{
    TwoWay plan;
    for (qsizetype i = 0; i < snapshot.size(); ++i) {
        const QByteArrayView path = snapshot.pathAt(i);
        const std::optional<double> here = local.mtime(path);
        const std::optional<double> there = remote.mtime(path);
        if (here.has_value() == there.has_value()) {
            continue;
        }
        const QString rel = snapshot.textAt(i);
        if (!untouchable.isEmpty() && isOrIsBelow(rel, untouchable)) {
            continue;
        }
        const double recorded = snapshot.mtimeAt(i);
        if (there) {
            (*there > recorded + changedSlack ? plan.keptOnServer : plan.fromRemote).append(rel);
        } else {
            (*here > recorded + changedSlack ? plan.keptHere : plan.fromLocal).append(rel);
        }
    }
    if (allowMassRemoval) {
        return plan;
    }
    if (isMassRemoval(plan.fromRemote.size(), remote.size(), local.isEmpty())) {
        plan.held = QStringLiteral("would move %1 of %2 files on the server aside; nothing was changed")
                        .arg(counted(plan.fromRemote.size()), counted(remote.size()));
    } else if (isMassRemoval(plan.fromLocal.size(), local.size(), remote.isEmpty())) {
        plan.held = QStringLiteral("would move %1 of %2 files on this computer aside; nothing was changed")
                        .arg(counted(plan.fromLocal.size()), counted(local.size()));
    }
    return plan;
}

std::optional<QString> DeletionPlan::mirrorHeld(const Snapshot& source, const Snapshot& destination,
                                                const QString& destinationWords)
{
    qsizetype removed = 0;
    for (qsizetype i = 0; i < destination.size(); ++i) {
        removed += source.contains(destination.pathAt(i)) ? 0 : 1;
    }
    if (!isMassRemoval(removed, destination.size(), source.isEmpty())) {
        return std::nullopt;
    }
    return QStringLiteral("would move %1 of %2 files %3 aside; nothing was changed")
        .arg(counted(removed), counted(destination.size()), destinationWords);
}
